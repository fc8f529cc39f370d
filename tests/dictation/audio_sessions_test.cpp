#include "dictation/audio_sessions.h"

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "fixtures/temp_data_folder.h"
#include "platform/fake/dictation_fakes.h"

namespace torvel::dictation {
namespace {

using platform::FakePlaybackStreamControl;
using platform::PlaybackStream;

constexpr std::int64_t kOwnPid = 4242;

struct MuteFixture {
  std::shared_ptr<FakePlaybackStreamControl::State> server =
      std::make_shared<FakePlaybackStreamControl::State>();
  testing::TempDataFolder folder;
  std::filesystem::path file = folder.file("muted-audio-streams.json");

  MuteFixture() {
    server->streams = {
        {1, "music", 100, false},
        {2, "video", 200, true},  // the user muted it before
        {3, "own", kOwnPid, false},
    };
  }
  SystemAudioMute make() {
    return SystemAudioMute(
        [server = server]() -> Result<std::unique_ptr<platform::PlaybackStreamControl>> {
          return std::unique_ptr<platform::PlaybackStreamControl>(
              std::make_unique<FakePlaybackStreamControl>(server));
        },
        file, kOwnPid);
  }
  bool muted(std::uint32_t index) const {
    for (const auto& stream : server->streams) {
      if (stream.index == index) return stream.muted;
    }
    ADD_FAILURE() << "no stream " << index;
    return false;
  }
};

TEST(SystemAudioMute, MutesOthersAndRestoresOnlyWhatItMuted) {
  MuteFixture fixture;
  SystemAudioMute mute = fixture.make();
  ASSERT_TRUE(mute.mute());
  EXPECT_TRUE(fixture.muted(1));
  EXPECT_TRUE(fixture.muted(2));
  EXPECT_FALSE(fixture.muted(3));  // our own process is never muted
  EXPECT_EQ(mute.outstanding(),
            (std::vector<MutedAudioSession>{{"music", false}, {"video", true}}));

  const int calls = fixture.server->calls;
  ASSERT_TRUE(mute.mute());  // already outstanding: nothing happens
  EXPECT_EQ(fixture.server->calls, calls);

  ASSERT_TRUE(mute.restore());
  EXPECT_FALSE(fixture.muted(1));
  EXPECT_TRUE(fixture.muted(2));  // muted before: stays muted
  EXPECT_EQ(mute.outstanding(), std::nullopt);
  const int after = fixture.server->calls;
  ASSERT_TRUE(mute.restore());  // nothing outstanding: no calls
  EXPECT_EQ(fixture.server->calls, after);
}

TEST(SystemAudioMute, RestoreByIdentityWhateverTheStreamsDidMeanwhile) {
  MuteFixture fixture;
  SystemAudioMute mute = fixture.make();
  ASSERT_TRUE(mute.mute());
  // The user toggled the music; a new stream started; the video ended; the music moved to another
  // output and the server lists it first now.
  fixture.server->streams = {{9, "new", 300, false}, {1, "music", 100, true}};
  ASSERT_TRUE(mute.restore());
  EXPECT_FALSE(fixture.muted(1));
  EXPECT_FALSE(fixture.muted(9));
}

TEST(SystemAudioMute, NoOtherStreamLeavesAnEmptyOutstandingRecord) {
  MuteFixture fixture;
  fixture.server->streams = {{3, "own", kOwnPid, false}};
  SystemAudioMute mute = fixture.make();
  ASSERT_TRUE(mute.mute());
  EXPECT_EQ(mute.outstanding(), std::vector<MutedAudioSession>{});
  ASSERT_TRUE(mute.restore());
  EXPECT_EQ(mute.outstanding(), std::nullopt);
}

TEST(SystemAudioMute, FailuresKeepWhatMustBeRetried) {
  MuteFixture fixture;
  SystemAudioMute mute = fixture.make();

  fixture.server->list_fails = true;
  auto failed_mute = mute.mute();
  ASSERT_FALSE(failed_mute);
  EXPECT_EQ(mute.outstanding(), std::nullopt);

  fixture.server->list_fails = false;
  fixture.server->streams.push_back({4, "radio", 400, false});
  ASSERT_TRUE(mute.mute());
  fixture.server->list_fails = true;
  ASSERT_FALSE(mute.restore());
  EXPECT_EQ(mute.outstanding()->size(), 3u);  // unchanged, retried later

  fixture.server->list_fails = false;
  fixture.server->refuse = {4};
  auto partial = mute.restore();
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message, "Some audio streams could not be restored.");
  EXPECT_FALSE(fixture.muted(1));
  EXPECT_EQ(mute.outstanding(), (std::vector<MutedAudioSession>{{"radio", false}}));

  fixture.server->refuse.clear();
  ASSERT_TRUE(mute.restore());
  EXPECT_FALSE(fixture.muted(4));
}

TEST(SystemAudioMute, ARecordLeftByACrashIsUndoneAtTheNextStart) {
  MuteFixture fixture;
  {
    SystemAudioMute crashed = fixture.make();
    ASSERT_TRUE(crashed.mute());
    ASSERT_TRUE(std::filesystem::exists(fixture.file));
  }  // the process ends without a restore
  EXPECT_TRUE(fixture.muted(1));
  SystemAudioMute next = fixture.make();
  ASSERT_TRUE(next.restore_left_over());
  EXPECT_FALSE(fixture.muted(1));
  EXPECT_TRUE(fixture.muted(2));
  EXPECT_FALSE(std::filesystem::exists(fixture.file));
  ASSERT_TRUE(next.restore_left_over());  // nothing left: nothing happens

  ASSERT_TRUE(write_file_atomically(fixture.file, "not json", 0600));
  EXPECT_FALSE(next.restore_left_over());
  EXPECT_FALSE(std::filesystem::exists(fixture.file));  // an unreadable record is dropped
}

TEST(SystemAudioMute, RecordFileRoundTrip) {
  const std::vector<MutedAudioSession> sessions = {{"a \"quoted\" id", false}, {"b", true}};
  auto back = mute_state_from_json(mute_state_to_json(sessions));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, sessions);
  EXPECT_FALSE(mute_state_from_json("{}").has_value());
}

}  // namespace
}  // namespace torvel::dictation
