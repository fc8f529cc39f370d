#include "dictation/audio_sessions.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// A stream that ends just as the restore unmutes it has nothing left to restore: the restore is
// done, and keeps no record of it for a later try.
TEST(SystemAudioMute, AStreamThatEndsAsItIsUnmutedLeavesNothingToRestore) {
  MuteFixture fixture;
  fixture.server->streams.push_back({4, "radio", 400, false});
  SystemAudioMute mute = fixture.make();
  ASSERT_TRUE(mute.mute());
  fixture.server->end_when_set = {4};
  ASSERT_TRUE(mute.restore());
  EXPECT_FALSE(fixture.muted(1));
  EXPECT_EQ(mute.outstanding(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(fixture.file));
}

// The connection a mute opened is the one its restore uses (no new one at the key-up); one that
// could not be opened is tried again at the next call.
TEST(SystemAudioMute, TheControlIsOpenedOnceAndKept) {
  MuteFixture fixture;
  int opened = 0;
  bool refuse = true;
  SystemAudioMute mute(
      [&]() -> Result<std::unique_ptr<platform::PlaybackStreamControl>> {
        ++opened;
        if (refuse) return fail("Unable to connect to the sound server: refused");
        return std::unique_ptr<platform::PlaybackStreamControl>(
            std::make_unique<FakePlaybackStreamControl>(fixture.server));
      },
      fixture.file, kOwnPid);
  ASSERT_FALSE(mute.mute());
  refuse = false;
  for (int dictation = 0; dictation < 3; ++dictation) {
    ASSERT_TRUE(mute.mute());
    EXPECT_TRUE(fixture.muted(1));
    ASSERT_TRUE(mute.restore());
    EXPECT_FALSE(fixture.muted(1));
    EXPECT_TRUE(fixture.muted(2));  // the user's own mute stays
  }
  EXPECT_EQ(opened, 2);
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
}

// Files in the data folder outside the record, for checking that a damaged record takes nothing
// else with it.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A damaged record neither ends the start nor blocks later ones: it is set aside with a message
// that says where, nothing is unmuted on its word, and the next mute keeps a record again.
TEST(SystemAudioMute, ADamagedRecordIsSetAsideAndNothingIsUnmuted) {
  const std::string truncated = R"({"streams":[{"instanceId":"music","wasMu)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"truncated", truncated},
      {"random bytes", std::string("\x93\xff\x00{\x12[\"\xc3", 8)},
      {"wasMuted a number", R"({"streams":[{"instanceId":"music","wasMuted":0}]})"},
      {"wasMuted a text", R"({"streams":[{"instanceId":"music","wasMuted":"false"}]})"},
      {"muted null", R"({"streams":[],"savedMutes":[{"key":"app:player","muted":null}]})"},
      {"instanceId a number", R"({"streams":[{"instanceId":7,"wasMuted":false}]})"},
      {"streams an object", R"({"streams":{"instanceId":"music"}})"},
      {"stream a text", R"({"streams":["music"]})"},
      {"savedMutes a text", R"({"streams":[],"savedMutes":"app:player"})"},
      {"server a number", R"({"streams":[],"server":1})"},
      {"older form with a number", R"([{"instanceId":"music","wasMuted":1}])"},
      {"not a record", R"("streams")"},
      {"deeply nested", std::string(100000, '[')},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    MuteFixture fixture;
    fixture.server->streams[0].muted = true;  // muted, but the record cannot say by whom
    fixture.folder.write("settings.json", "{}");
    ASSERT_TRUE(write_file_atomically(fixture.file, content, 0600));
    SystemAudioMute next = fixture.make();
    auto restored = next.restore_left_over();
    ASSERT_FALSE(restored);
    EXPECT_NE(restored.error().message.find("The audio mute record is not readable"),
              std::string::npos)
        << restored.error().message;
    EXPECT_NE(restored.error().message.find("It was set aside as "), std::string::npos)
        << restored.error().message;
    EXPECT_TRUE(fixture.muted(1));
    const auto names = folder_entries(fixture.folder.path());
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    EXPECT_TRUE(names[0].starts_with("muted-audio-streams.json.damaged-")) << names[0];
    EXPECT_EQ(read_file(fixture.folder.path() / names[0]).value_or("?"), content);
    EXPECT_EQ(names[1], "settings.json");
    EXPECT_EQ(fixture.folder.read("settings.json"), "{}");
    ASSERT_TRUE(next.restore_left_over());  // nothing left: nothing happens

    // Dictation goes on as before.
    fixture.server->streams[0].muted = false;
    ASSERT_TRUE(next.mute());
    EXPECT_TRUE(std::filesystem::exists(fixture.file));
    ASSERT_TRUE(next.restore());
    EXPECT_FALSE(fixture.muted(1));
  }
}

TEST(SystemAudioMute, RecordFileRoundTrip) {
  const MuteRecord record = {{{"a \"quoted\" id", false}, {"b", true}},
                             {{"sink-input-by-application-name:Firefox", false}}};
  auto back = mute_state_from_json(mute_state_to_json(record));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, record);
  // A record written before saved settings were kept: a plain list of streams.
  auto older = mute_state_from_json(R"([{"instanceId": "c", "wasMuted": false}])");
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(*older, (MuteRecord{{{"c", false}}, {}}));
  EXPECT_FALSE(mute_state_from_json("{}").has_value());
  EXPECT_FALSE(mute_state_from_json("not json").has_value());
  // The server the streams lived on travels with the record.
  const MuteRecord on_server = {{{"d", false}}, {}, "pulseaudio cookie:0000abcd"};
  EXPECT_EQ(mute_state_from_json(mute_state_to_json(on_server)), on_server);
}

// A server whose restore module saves a stream's mute as its application's setting and starts
// the application's next streams with it.
struct RestoringServer : MuteFixture {
  RestoringServer() {
    server->saved.emplace();
    server->streams = {{1, "music", 100, false, "app:player"},
                       {2, "call", 200, false, "app:phone"},
                       {3, "alarm", 300, true, "app:clock"}};
    (*server->saved)["app:clock"] = true;  // the user muted the clock
  }
  // A stream the application opens now, started with its saved setting.
  void open(std::uint32_t index, std::string identity, std::string key) {
    const bool muted = server->saved->contains(key) && server->saved->at(key);
    server->streams.push_back({index, std::move(identity), 100, muted, std::move(key)});
  }
  void close(std::uint32_t index) {
    std::erase_if(server->streams, [&](const auto& stream) { return stream.index == index; });
  }
};

TEST(SystemAudioMute, NoApplicationIsLeftMutedByTheSavedSettings) {
  RestoringServer fixture;
  SystemAudioMute mute = fixture.make();
  ASSERT_TRUE(mute.mute());
  EXPECT_TRUE(fixture.muted(1));
  EXPECT_TRUE(fixture.muted(2));
  // The applications' settings are as before, so a stream opened now starts unmuted, as a stream
  // that starts during a dictation is not touched.
  EXPECT_FALSE(fixture.server->saved->at("app:player"));
  fixture.open(4, "music-2", "app:player");
  EXPECT_FALSE(fixture.muted(4));
  EXPECT_TRUE(fixture.server->saved->at("app:clock"));

  // The phone's muted stream changes (its volume), which saves the mute once more; a stream the
  // phone opens then starts muted, and the muted one ends.
  (*fixture.server->saved)["app:phone"] = true;
  fixture.open(5, "call-2", "app:phone");
  EXPECT_TRUE(fixture.muted(5));
  fixture.close(2);

  ASSERT_TRUE(mute.restore());
  EXPECT_FALSE(fixture.muted(1));
  EXPECT_FALSE(fixture.muted(4));
  EXPECT_FALSE(fixture.muted(5));
  EXPECT_TRUE(fixture.muted(3));  // the user's own mute stays
  EXPECT_EQ(*fixture.server->saved, (std::map<std::string, bool>{
                                        {"app:player", false},
                                        {"app:phone", false},
                                        {"app:clock", true},
                                    }));
  fixture.open(6, "call-3", "app:phone");
  EXPECT_FALSE(fixture.muted(6));
}

TEST(SystemAudioMute, ACrashRightAfterMutingIsUndoneFromTheRecord) {
  RestoringServer fixture;
  {
    SystemAudioMute crashed = fixture.make();
    ASSERT_TRUE(crashed.mute());
  }
  // As if Torvel had died before it put the settings back.
  (*fixture.server->saved)["app:player"] = true;
  (*fixture.server->saved)["app:phone"] = true;
  fixture.close(1);
  fixture.open(7, "music-3", "app:player");
  EXPECT_TRUE(fixture.muted(7));

  SystemAudioMute next = fixture.make();
  ASSERT_TRUE(next.restore_left_over());
  EXPECT_FALSE(fixture.muted(2));
  // The stream that started muted cannot be told from one the user has muted since: it stays.
  EXPECT_TRUE(fixture.muted(7));
  EXPECT_FALSE(fixture.server->saved->at("app:player"));
  EXPECT_FALSE(fixture.server->saved->at("app:phone"));
  EXPECT_TRUE(fixture.muted(3));
  fixture.open(8, "music-4", "app:player");
  EXPECT_FALSE(fixture.muted(8));
}

// After a crash the user mutes a new stream of an application Torvel had muted, and takes back
// one Torvel muted: the next start unmutes only the stream Torvel muted that is still muted.
TEST(SystemAudioMute, ALeftOverRecordUndoesOnlyWhatIsStillAsTorvelLeftIt) {
  RestoringServer fixture;
  {
    SystemAudioMute crashed = fixture.make();
    ASSERT_TRUE(crashed.mute());
  }
  fixture.open(4, "music-2", "app:player");
  ASSERT_FALSE(fixture.muted(4));
  ASSERT_TRUE(FakePlaybackStreamControl(fixture.server).set_muted(4, true));  // the user
  ASSERT_TRUE(FakePlaybackStreamControl(fixture.server).set_muted(2, false));

  SystemAudioMute next = fixture.make();
  ASSERT_TRUE(next.restore_left_over());
  EXPECT_FALSE(fixture.muted(1));
  EXPECT_TRUE(fixture.muted(4));
  EXPECT_FALSE(fixture.muted(2));
  EXPECT_TRUE(fixture.muted(3));
}

// A record from an earlier run of the sound server (a restart, a new login): its streams are gone,
// and their identities may name other streams now. No stream is touched; a saved mute is put back
// only where it still holds Torvel's mute. An older record that names no server cannot tell: it is
// undone by the identities, as such records always were, for the streams still muted.
TEST(SystemAudioMute, ARecordFromAnEarlierRunOfTheServerUnmutesNoStream) {
  for (const bool older_record : {false, true}) {
    SCOPED_TRACE(older_record ? "older record" : "record with its server");
    RestoringServer fixture;
    {
      SystemAudioMute crashed = fixture.make();
      ASSERT_TRUE(crashed.mute());
    }
    if (older_record) {
      auto text = read_file(fixture.file);
      ASSERT_TRUE(text);
      auto record = mute_state_from_json(*text);
      ASSERT_TRUE(record);
      record->server.clear();
      ASSERT_TRUE(write_file_atomically(fixture.file, mute_state_to_json(*record), 0600));
    }
    // The server runs anew: the phone's saved setting kept Torvel's mute (its stream changed
    // while muted); the user mutes the player's first stream, which has the music's identity.
    fixture.server->instance = "fake server 2";
    fixture.server->streams = {{1, "music", 100, false, "app:player"}};
    (*fixture.server->saved)["app:phone"] = true;
    ASSERT_TRUE(FakePlaybackStreamControl(fixture.server).set_muted(1, true));
    fixture.open(2, "call", "app:phone");
    ASSERT_TRUE(fixture.muted(2));

    SystemAudioMute next = fixture.make();
    ASSERT_TRUE(next.restore_left_over());
    // The older record goes by identity alone, and the fake's identities repeat in the new run
    // (the server's real ones name its stream index, client and process as well).
    EXPECT_EQ(fixture.muted(1), !older_record);
    EXPECT_EQ(fixture.muted(2), !older_record);
    EXPECT_FALSE(fixture.server->saved->at("app:phone"));
    EXPECT_TRUE(fixture.server->saved->at("app:clock"));  // the user's own, from before
    EXPECT_FALSE(std::filesystem::exists(fixture.file));
  }
}

// The record of a crash of a version that kept no server run, or a plain list of streams: each
// stream it muted that is still muted is unmuted, one the user took back or muted before is left,
// and the record is gone only once nothing it names is still muted.
TEST(SystemAudioMute, AnOlderRecordUnmutesTheStreamsStillMuted) {
  const char* records[] = {
      R"({"streams":[{"instanceId":"music","wasMuted":false},)"
      R"({"instanceId":"video","wasMuted":true},{"instanceId":"radio","wasMuted":false}],)"
      R"("savedMutes":[]})",
      R"([{"instanceId":"music","wasMuted":false},{"instanceId":"video","wasMuted":true},)"
      R"({"instanceId":"radio","wasMuted":false}])",
  };
  for (const char* record : records) {
    SCOPED_TRACE(record);
    MuteFixture fixture;
    fixture.server->streams = {{1, "music", 100, true},
                               {2, "video", 200, true},
                               {4, "radio", 400, false},  // the user took it back
                               {5, "other", 500, true}};
    ASSERT_TRUE(write_file_atomically(fixture.file, record, 0600));
    SystemAudioMute next = fixture.make();
    ASSERT_TRUE(next.restore_left_over());
    EXPECT_FALSE(fixture.muted(1));
    EXPECT_TRUE(fixture.muted(2));
    EXPECT_FALSE(fixture.muted(4));
    EXPECT_TRUE(fixture.muted(5));
    EXPECT_FALSE(std::filesystem::exists(fixture.file));
  }
}

// A server that takes the unmute but leaves the stream muted, or cannot say who it is: the
// restore fails and keeps the record, and a later one finishes it.
TEST(SystemAudioMute, ARestoreThatLeavesAStreamMutedIsNoSuccess) {
  struct StubbornControl final : platform::PlaybackStreamControl {
    explicit StubbornControl(std::shared_ptr<FakePlaybackStreamControl::State> state)
        : fake(std::move(state)) {}
    Result<std::vector<PlaybackStream>> list_streams() override { return fake.list_streams(); }
    Result<void> set_muted(std::uint32_t index, bool muted) override {
      if (!muted && ignore_unmute) return {};
      return fake.set_muted(index, muted);
    }
    Result<std::string> server_instance() override {
      if (no_answer) return fail("Asking the sound server who it is failed: timed out");
      return fake.server_instance();
    }
    FakePlaybackStreamControl fake;
    bool ignore_unmute = false;
    bool no_answer = false;
  };
  for (const bool stubborn : {true, false}) {
    SCOPED_TRACE(stubborn ? "the unmute is ignored" : "the server does not say who it is");
    MuteFixture fixture;
    {
      SystemAudioMute crashed = fixture.make();
      ASSERT_TRUE(crashed.mute());
    }
    bool misbehave = true;
    SystemAudioMute next(
        [&]() -> Result<std::unique_ptr<platform::PlaybackStreamControl>> {
          auto control = std::make_unique<StubbornControl>(fixture.server);
          control->ignore_unmute = misbehave && stubborn;
          control->no_answer = misbehave && !stubborn;
          return std::unique_ptr<platform::PlaybackStreamControl>(std::move(control));
        },
        fixture.file, kOwnPid);
    EXPECT_FALSE(next.restore_left_over());
    EXPECT_TRUE(fixture.muted(1));
    EXPECT_TRUE(std::filesystem::exists(fixture.file));
    misbehave = false;
    ASSERT_TRUE(next.restore());
    EXPECT_FALSE(fixture.muted(1));
    EXPECT_TRUE(fixture.muted(2));
    EXPECT_FALSE(std::filesystem::exists(fixture.file));
  }
}

// The server ran anew during a dictation: the same holds for this run's own record.
TEST(SystemAudioMute, AServerRestartDuringADictationUnmutesNoStream) {
  RestoringServer fixture;
  SystemAudioMute mute = fixture.make();
  ASSERT_TRUE(mute.mute());
  fixture.server->instance = "fake server 2";
  fixture.server->streams = {{1, "music", 100, true, "app:player"}};
  ASSERT_TRUE(mute.restore());
  EXPECT_TRUE(fixture.muted(1));
}

}  // namespace
}  // namespace torvel::dictation
