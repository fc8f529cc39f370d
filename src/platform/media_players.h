#pragma once

// Media players that can be paused and resumed (music, videos). On Linux these are the MPRIS
// players on the session bus, each known by its unique bus name.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace torvel::platform {

enum class PlaybackStatus { Playing, Paused, Stopped, Unknown };

struct MediaPlayer {
  std::string id;    // the unique bus name (":1.42")
  std::string name;  // the well-known name (org.mpris.MediaPlayer2.vlc), for logs
  PlaybackStatus status = PlaybackStatus::Unknown;
};

class MediaPlayers {
 public:
  virtual ~MediaPlayers() = default;
  virtual Result<std::vector<MediaPlayer>> list_players() = 0;
  // The player's status now.
  virtual Result<PlaybackStatus> status(const std::string& id) = 0;
  virtual Result<void> pause(const std::string& id) = 0;
  virtual Result<void> play(const std::string& id) = 0;
};

// MPRIS over the session bus (GIO); every call ends after `timeout`.
Result<std::unique_ptr<MediaPlayers>> open_mpris_media_players(
    std::chrono::milliseconds timeout = std::chrono::seconds(2));

}  // namespace torvel::platform
