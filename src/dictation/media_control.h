#pragma once

// Pauses playing media while the user dictates and resumes it afterwards, on one worker thread
// "torvel-media-control" that lives from the first request to the end of the process. Callers
// only post; every call to a player is bounded in time on the worker.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/guarded.h"
#include "core/result.h"
#include "platform/media_players.h"

namespace torvel::dictation {

enum class MediaControlRequest { Pause, Resume };

inline constexpr const char* kMediaThreadName = "torvel-media-control";

using MediaPlayersFactory = std::function<Result<std::unique_ptr<platform::MediaPlayers>>()>;

// What the worker remembers between a pause and its resume: the players it paused itself.
struct MediaWorkerState {
  std::vector<std::string> paused;
};

// One request as the worker carries it out.
void run_media_request(MediaControlRequest request, MediaWorkerState& state,
                       const MediaPlayersFactory& open_players);

class MediaControl {
 public:
  explicit MediaControl(MediaPlayersFactory open_players);
  // Lets the worker finish what was posted and end.
  ~MediaControl();
  MediaControl(const MediaControl&) = delete;
  MediaControl& operator=(const MediaControl&) = delete;
  // Starts the worker on first use and posts the request; never blocks on a player.
  void request(MediaControlRequest request);
  // Whether a request was ever posted (the stop step posts Resume only then).
  bool started();
  // Waits until the worker has handled everything posted so far (tests and the devtool).
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  struct Worker;
  MediaPlayersFactory open_players_;
  Guarded<std::shared_ptr<Worker>> slot_{"Media control worker slot"};
  std::atomic<bool> ever_started_{false};
};

// The process-wide control over MPRIS players on the session bus.
MediaControl& media_control();
void media_control_request(MediaControlRequest request);

}  // namespace torvel::dictation
