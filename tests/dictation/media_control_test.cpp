/*
 * Checks the pause and resume rules of run_media_request() against fake players, and the order in
 * which MediaControl carries requests out. A fixture holds the fake bus and the worker state;
 * run() carries one request through on the test's own thread, and the bus records the calls, which
 * the tests compare as strings. The worker state has to live across requests, since Resume works
 * from the ids Pause left in it. The last test goes through MediaControl's own worker instead.
 */
#include "dictation/media_control.h"

#include <gtest/gtest.h>

#include "platform/fake/dictation_fakes.h"

namespace torvel::dictation {
namespace {

using platform::FakeMediaPlayers;
using platform::PlaybackStatus;
using Calls = std::vector<std::string>;

struct MediaFixture {
  std::shared_ptr<FakeMediaPlayers::State> bus = std::make_shared<FakeMediaPlayers::State>();
  MediaWorkerState worker;

  // The players made by the factory share one State, however often it is called, so statuses and
  // recorded calls carry over from a Pause to the Resume after it.
  MediaPlayersFactory factory() const {
    return [bus = bus]() -> Result<std::unique_ptr<platform::MediaPlayers>> {
      return std::unique_ptr<platform::MediaPlayers>(std::make_unique<FakeMediaPlayers>(bus));
    };
  }
  void run(MediaControlRequest request) { run_media_request(request, worker, factory()); }
  PlaybackStatus status(const std::string& id) {
    for (const auto& player : bus->players) {
      if (player.id == id) return player.status;
    }
    return PlaybackStatus::Unknown;
  }
  // Empties the record while returning it, so the next check sees only the calls made since.
  Calls take_calls() { return std::exchange(bus->calls, {}); }
};

TEST(MediaControl, PausesPlayingAndResumesOnlyWhatItPaused) {
  MediaFixture fixture;
  fixture.bus->players = {{":1.1", "org.mpris.MediaPlayer2.music", PlaybackStatus::Playing},
                          {":1.2", "org.mpris.MediaPlayer2.video", PlaybackStatus::Paused},
                          {":1.3", "org.mpris.MediaPlayer2.radio", PlaybackStatus::Stopped}};
  fixture.run(MediaControlRequest::Pause);
  EXPECT_EQ(fixture.take_calls(), (Calls{"list", "pause :1.1"}));
  EXPECT_EQ(fixture.worker.paused, Calls{":1.1"});
  fixture.run(MediaControlRequest::Resume);
  EXPECT_EQ(fixture.take_calls(), (Calls{"list", "play :1.1"}));
  EXPECT_EQ(fixture.status(":1.2"), PlaybackStatus::Paused);  // the user's pause stays
  EXPECT_TRUE(fixture.worker.paused.empty());
}

TEST(MediaControl, NothingPlayingMeansNoCallsAtResume) {
  MediaFixture fixture;
  fixture.bus->players = {{":1.2", "org.mpris.MediaPlayer2.video", PlaybackStatus::Paused}};
  fixture.run(MediaControlRequest::Pause);
  fixture.take_calls();
  fixture.run(MediaControlRequest::Resume);
  EXPECT_EQ(fixture.take_calls(), Calls{});
}

TEST(MediaControl, PlayersChangedByTheUserAreLeftAlone) {
  MediaFixture fixture;
  fixture.bus->players = {{":1.1", "a", PlaybackStatus::Playing},
                          {":1.4", "b", PlaybackStatus::Playing},
                          {":1.5", "c", PlaybackStatus::Playing}};
  fixture.run(MediaControlRequest::Pause);
  fixture.bus->players[0].status = PlaybackStatus::Playing;  // the user resumed it
  fixture.bus->players[1].status = PlaybackStatus::Stopped;  // the user stopped it
  // The third quit and a new player took its well-known name under a new unique name.
  fixture.bus->players[2] = {":1.9", "c", PlaybackStatus::Paused};
  fixture.take_calls();
  fixture.run(MediaControlRequest::Resume);
  // Only the list is read: :1.1 is already playing, :1.4 is stopped, :1.5 is gone, and :1.9 is an
  // id that was not paused here, though its name is the same.
  EXPECT_EQ(fixture.take_calls(), Calls{"list"});
}

TEST(MediaControl, SecondPauseIsIgnoredAndRefusedPausesAreNotResumed) {
  MediaFixture fixture;
  fixture.bus->players = {{":1.1", "a", PlaybackStatus::Playing},
                          {":1.2", "b", PlaybackStatus::Playing}};
  fixture.bus->refuse_pause = {":1.2"};
  fixture.run(MediaControlRequest::Pause);
  fixture.take_calls();
  fixture.run(MediaControlRequest::Pause);
  // Not even a list is asked for: :1.1 is still remembered from the first Pause, and a second one
  // must not replace that memory.
  EXPECT_EQ(fixture.take_calls(), Calls{});
  fixture.run(MediaControlRequest::Resume);
  EXPECT_EQ(fixture.take_calls(), (Calls{"list", "play :1.1"}));
}

TEST(MediaControl, AFailedResumeForgetsThePausedPlayers) {
  MediaFixture fixture;
  fixture.bus->players = {{":1.1", "a", PlaybackStatus::Playing}};
  fixture.run(MediaControlRequest::Pause);
  fixture.bus->list_fails = true;
  fixture.run(MediaControlRequest::Resume);
  EXPECT_TRUE(fixture.worker.paused.empty());
  fixture.bus->list_fails = false;
  fixture.take_calls();
  fixture.run(MediaControlRequest::Resume);
  // The players could be listed again, but with no ids remembered Resume ends without a call.
  EXPECT_EQ(fixture.take_calls(), Calls{});
}

TEST(MediaControl, WorkerCarriesRequestsInOrder) {
  MediaFixture fixture;
  fixture.bus->players = {{":1.1", "a", PlaybackStatus::Playing}};
  MediaControl control(fixture.factory());
  EXPECT_FALSE(control.started());
  control.request(MediaControlRequest::Pause);
  control.request(MediaControlRequest::Resume);
  EXPECT_TRUE(control.started());
  ASSERT_TRUE(control.wait_idle(std::chrono::seconds(5)));
  // The calls were recorded on the worker's thread, hence the lock, which the tests using run() do
  // not need.
  std::lock_guard lock(fixture.bus->mutex);
  EXPECT_EQ(fixture.bus->calls, (Calls{"list", "pause :1.1", "list", "play :1.1"}));
}

}  // namespace
}  // namespace torvel::dictation
