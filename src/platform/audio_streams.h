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
  // The application's key in the sound server's saved stream settings ("sink-input-by-
  // application-name:Firefox"): streams under one key share the settings a restore module keeps
  // and gives every new stream. Empty when the stream has none.
  std::string settings_key;
};

// What the sound server keeps for an application's streams (the restore module's entry), as far
// as muting goes: whether a new stream under the key starts muted.
struct SavedStreamSetting {
  std::string key;
  bool muted = false;
  bool operator==(const SavedStreamSetting&) const = default;
};

class PlaybackStreamControl {
 public:
  virtual ~PlaybackStreamControl() = default;
  virtual Result<std::vector<PlaybackStream>> list_streams() = 0;
  // Changing a stream's mute also changes what the server keeps for its application; that is
  // kept by the time the call returns, so a saved setting put back afterwards stays.
  virtual Result<void> set_muted(std::uint32_t index, bool muted) = 0;
  // The saved settings of every application; fails (ErrorKind::Unsupported) when the server keeps
  // none (no restore module).
  virtual Result<std::vector<SavedStreamSetting>> saved_settings() {
    return fail("The sound server keeps no stream settings.", ErrorKind::Unsupported);
  }
  // Sets the mute an application's saved setting gives its new streams, keeping the rest of the
  // setting as it is now; a key with no saved setting needs nothing when `muted` is false.
  // Streams that are playing are not changed.
  virtual Result<void> set_saved_mute(const std::string& /*key*/, bool /*muted*/) {
    return fail("The sound server keeps no stream settings.", ErrorKind::Unsupported);
  }
  // Names this run of the sound server: a server started anew (a restart, a new login) answers
  // with another text, and its streams' indexes start over. Empty when the server tells none.
  virtual Result<std::string> server_instance() { return std::string(); }
};

// libpulse; every wait on the server ends after `timeout`.
std::unique_ptr<PlaybackStreamControl> make_pulse_playback_stream_control(
    std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace torvel::platform
