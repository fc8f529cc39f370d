#pragma once

// Microphone access: the input devices, the default one, and capture streams that deliver
// interleaved samples in the device's format on the library's own capture thread. On Linux this
// is libpulse with a threaded main loop.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace torvel::platform {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ..., "F64".
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
};

// Called on the capture thread with one block of interleaved samples in the stream's format;
// `sample_count` counts single samples, not frames.
using CaptureDataCallback = std::function<void(const void* samples, std::size_t sample_count)>;
// Called on the capture thread when a running stream fails, with the library's description.
using CaptureErrorCallback = std::function<void(const std::string& description)>;

// A built stream; releasing it ends the capture. Callbacks never run after the destructor.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  virtual Result<void> start() = 0;
  // Waits, at most `limit`, until the data callback has had everything the device captured up
  // to now: what the sound server still holds for the stream and what the device has recorded
  // but not yet handed on. Stopping right after keeps the last words of a recording.
  virtual void drain(std::chrono::milliseconds /*limit*/) {}
  // Whether the sound server holds the device suspended now (nothing comes from it then, however
  // long the stream runs); false where the server cannot tell.
  virtual bool device_suspended() { return false; }
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // Nothing when the name cannot be read.
  virtual std::optional<std::string> name() const = 0;
  // Other names the device answers to when selected (on Linux the sound server's own name of the
  // source beside its description).
  virtual std::vector<std::string> alternative_names() const { return {}; }
  virtual Result<InputConfig> default_input_config() = 0;
  virtual Result<std::unique_ptr<CaptureStream>> build_input_stream(
      const InputConfig& config, CaptureDataCallback on_data, CaptureErrorCallback on_error) = 0;
};

class AudioInputHost {
 public:
  virtual ~AudioInputHost() = default;
  virtual Result<std::vector<std::unique_ptr<InputDevice>>> input_devices() = 0;
  // Nothing when the system has no input device. An output's monitor (what the speakers play)
  // is never the default input device; it is recorded only when picked by name.
  virtual Result<std::optional<std::unique_ptr<InputDevice>>> default_input_device() = 0;
};

// Device descriptions of the audio library, as the user-facing errors quote them.
inline constexpr std::string_view kDeviceGoneDescription =
    "The requested device is no longer available. For example, it has been unplugged.";

// The sound server reached over libpulse; every wait on it ends after `timeout`.
std::unique_ptr<AudioInputHost> make_pulse_audio_input_host(
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace torvel::platform
