#pragma once

// The microphone worker "Torvel.NativeAudioRecorder": one per recording. It opens the selected
// input device (or the default one), converts every block to mono floats at the device rate,
// appends them to a buffer shared with the caller and publishes the latest block's peak as the
// level the overlay shows.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.h"
#include "core/guarded.h"
#include "core/result.h"
#include "core/thread.h"
#include "platform/audio_input.h"
#include "transcription/resample.h"

namespace torvel::dictation {

using transcription::RecordedAudio;

inline constexpr const char* kRecorderThreadName = "Torvel.NativeAudioRecorder";

// A recording longer than this stops taking samples and reports that its limit was reached; the
// controller then ends it as if the hotkey had been released. Ten minutes at 48 kHz is about
// 115 MB of samples.
inline constexpr std::chrono::seconds kMaxRecordingLength = std::chrono::minutes(10);

// How long finishing a recording waits at most for the audio the device captured before the
// stop but had not yet delivered (normally one short block of the sound server).
inline constexpr std::chrono::milliseconds kTailDrainLimit{750};

// A recording held this long in which not a single frame came from a device the sound server holds
// suspended: the microphone gave no sound at all, which a quiet room never does. (A silent device
// may well deliver nothing for a while: some hand over their frames only every second or two.)
inline constexpr std::chrono::seconds kNoSoundAfter{1};

struct RecorderOptions {
  std::chrono::milliseconds max_length = kMaxRecordingLength;
  std::chrono::milliseconds tail_drain_limit = kTailDrainLimit;
  // Called once, on the capture thread, when the recording reaches max_length. Must not block.
  std::function<void()> on_limit_reached;
};

// State shared by the recorder and the capture thread's callbacks.
struct RecorderBuffers {
  Guarded<std::vector<float>> samples{"Native audio recorder samples"};
  Guarded<double> level{"Native audio recorder level", 0.0};
  // Errors the running stream reported, for the dictation's debug record.
  Guarded<std::vector<std::string>> stream_errors{"Native audio recorder stream errors"};
  std::size_t max_samples = 0;  // 0: no limit
  std::atomic<bool> limit_reached{false};
  std::function<void()> on_limit_reached;
  // When the recording was finished: the server held the device suspended.
  std::atomic<bool> device_suspended{false};
};

class NativeAudioRecorder;

// What finish_recording hands back: the recording and the errors its stream reported while it
// ran (a lost device, for example), so the dictation's debug record can carry them.
struct FinishedRecording {
  RecordedAudio audio;
  std::vector<std::string> stream_errors;
  bool reached_limit = false;  // stopped taking samples at RecorderOptions::max_length
  // Held for kNoSoundAfter or longer, the device suspended, and not one frame came from it.
  bool gave_no_sound = false;
};

// Stops the worker, joins it and takes the samples: everything the device captured up to the
// call, waiting at most RecorderOptions::tail_drain_limit for the part still on its way. Never
// fails: a poisoned buffer gives no samples.
FinishedRecording finish_recording(NativeAudioRecorder recorder);

class NativeAudioRecorder {
 public:
  NativeAudioRecorder() = default;
  NativeAudioRecorder(NativeAudioRecorder&& other) noexcept;
  NativeAudioRecorder& operator=(NativeAudioRecorder&& other) noexcept;
  NativeAudioRecorder(const NativeAudioRecorder&) = delete;
  NativeAudioRecorder& operator=(const NativeAudioRecorder&) = delete;
  // Stops and joins the worker; the samples are discarded.
  ~NativeAudioRecorder();

  std::uint32_t sample_rate() const { return sample_rate_; }
  // The latest block's peak in 0..1; 0.0 when the level lock is poisoned.
  double level() const;
  bool active() const { return buffers_ != nullptr; }

 private:
  friend Result<NativeAudioRecorder> start_microphone_worker(platform::AudioInputHost&,
                                                             const std::string&, RecorderOptions);
  friend FinishedRecording finish_recording(NativeAudioRecorder recorder);
  // keep_tail: the worker first takes in what the device captured up to now (finishing);
  // otherwise the samples are being discarded and it stops at once.
  void stop_and_join(bool keep_tail = false);

  Channel<bool> stop_;
  std::shared_ptr<RecorderBuffers> buffers_;
  std::optional<NamedThread> worker_;
  std::uint32_t sample_rate_ = 0;
  std::chrono::steady_clock::time_point started_at_{};
};

// Starts the worker on `host` and waits for it to report. `selected_microphone` is the
// selectedMicrophone setting; empty means the default device. The host must outlive the recorder.
Result<NativeAudioRecorder> start_microphone_worker(platform::AudioInputHost& host,
                                                    const std::string& selected_microphone,
                                                    RecorderOptions options = {});

// The capture thread's work for one block, exposed for tests.
void microphone_data_callback(RecorderBuffers& buffers, platform::SampleFormat format,
                              std::uint16_t channels, const void* data, std::size_t sample_count);

// The device the worker records from: the first whose name matches the trimmed selection (same
// byte length, ASCII letters compared without case), else the default device.
Result<std::unique_ptr<platform::InputDevice>> select_input_device(
    platform::AudioInputHost& host, const std::string& selected_microphone);

// Byte-length equal and equal under ASCII case folding.
bool microphone_name_matches(std::string_view device_name, std::string_view selection);

}  // namespace torvel::dictation
