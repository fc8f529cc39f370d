#pragma once

// The playback streams of other applications, for muting them while the user dictates. On Linux
// these are the sound server's sink inputs on every sink.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace torvel::platform {

struct PlaybackStream {
  std::uint32_t index = 0;  // the server's index; reused over time, not an identity alone
  // Stable identity for finding the stream again: the client's process, binary and name with the
  // stream's own index (see the Linux implementation).
  std::string identity;
  std::optional<std::int64_t> process_id;
  bool muted = false;
};

class PlaybackStreamControl {
 public:
  virtual ~PlaybackStreamControl() = default;
  virtual Result<std::vector<PlaybackStream>> list_streams() = 0;
  virtual Result<void> set_muted(std::uint32_t index, bool muted) = 0;
};

// libpulse; every wait on the server ends after `timeout`.
std::unique_ptr<PlaybackStreamControl> make_pulse_playback_stream_control(
    std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace torvel::platform
