/*
 * Records a microphone on a worker thread that opens the device, owns the capture stream and
 * releases it. The starter waits for the worker's first report, either the sample rate or an error
 * text, before it builds a recorder. Stream callbacks then fill the shared buffers with mono
 * samples, level and errors, while the worker waits on the stop channel. Finishing sends true,
 * which drains the tail before the stream is released; the samples are taken out after the join.
 * Worker, callbacks and recorder share ownership of the buffers.
 */
#include "dictation/audio_recorder.h"

#include <fmt/format.h>

#include <cstdio>
#include <iterator>
#include <variant>

#include "core/text.h"
#include "dictation/audio_conversion.h"

namespace torvel::dictation {

// Folds ASCII letters alone and regardless of locale; other bytes, such as those of accented UTF-8
// letters, must be identical.
bool microphone_name_matches(std::string_view device_name, std::string_view selection) {
  if (device_name.size() != selection.size()) return false;
  for (std::size_t i = 0; i < device_name.size(); ++i) {
    char a = device_name[i];
    char b = selection[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

Result<std::unique_ptr<platform::InputDevice>> select_input_device(
    platform::AudioInputHost& host, const std::string& selected_microphone) {
  const std::string wanted(trim(selected_microphone));
  if (!wanted.empty()) {
    if (auto devices = host.input_devices()) {
      // Main names are tried on the whole list before any alternative name, so a later device's
      // main name wins over an earlier device's alternative one.
      for (auto& device : *devices) {
        auto name = device->name();
        if (!name) continue;
        if (microphone_name_matches(*name, wanted)) return std::move(device);
      }
      for (auto& device : *devices) {
        for (const std::string& other : device->alternative_names()) {
          if (microphone_name_matches(other, wanted)) return std::move(device);
        }
      }
    }
  }
  // Reached for a blank selection, but also when the list cannot be read or the chosen microphone
  // is absent; the caller is not told that another device was taken.
  auto fallback = host.default_input_device();
  if (!fallback || !*fallback) return fail("No input device found.", ErrorKind::NotFound);
  return std::move(**fallback);
}

void microphone_data_callback(RecorderBuffers& buffers, platform::SampleFormat format,
                              std::uint16_t channels, const void* data, std::size_t sample_count) {
  auto block = downmix_block(format, data, sample_count, channels);
  if (!block) return;
  bool limit_hit = false;
  if (auto samples = buffers.samples.lock()) {
    std::vector<float>& kept = **samples;
    std::size_t take = block->samples.size();
    // A limit of 0 means none. With a limit of 16000, 15900 kept and a block of 480, room is 100:
    // 100 samples are kept and the limit counts as hit. A block that fits exactly does not hit it;
    // the next non-empty one does, with room 0.
    if (buffers.max_samples != 0) {
      const std::size_t room =
          kept.size() < buffers.max_samples ? buffers.max_samples - kept.size() : 0;
      if (take > room) {
        take = room;
        limit_hit = true;
      }
    }
    kept.insert(kept.end(), block->samples.begin(),
                block->samples.begin() + static_cast<std::ptrdiff_t>(take));
  }
  // F32 input is not clipped, so a peak can exceed 1. The level keeps following the sound after
  // the sample limit is hit.
  if (auto level = buffers.level.lock()) **level = static_cast<double>(std::min(block->peak, 1.0f));
  // Later blocks hit the limit as well; the exchange lets the handler run once. Both buffer locks
  // are released by now, so the handler may take them.
  if (limit_hit && !buffers.limit_reached.exchange(true) && buffers.on_limit_reached) {
    buffers.on_limit_reached();
  }
}

namespace {

using StartReport = std::variant<std::uint32_t, std::string>;

// Returns the device's sample rate. The stream is handed out before it is started, so after a
// failed start the caller still holds it and must release it.
Result<std::uint32_t> open_and_start(platform::AudioInputHost& host, const std::string& selected,
                                     std::chrono::milliseconds max_length,
                                     const std::shared_ptr<RecorderBuffers>& buffers,
                                     std::unique_ptr<platform::CaptureStream>& stream) {
  auto device = select_input_device(host, selected);
  if (!device) return fail(device.error());
  auto config = (*device)->default_input_config();
  if (!config)
    return fail(
        fmt::format("Failed to read default microphone config: {}", config.error().message));
  if (!is_supported_capture_format(config->format)) {
    return fail(fmt::format("Unsupported microphone sample format: {}",
                            platform::sample_format_name(config->format)),
                ErrorKind::Unsupported);
  }
  // Set before the stream exists, so the callback sees a fixed limit. It counts mono samples,
  // hence no channel factor: 60000 ms at 16000 Hz gives 960000.
  if (max_length.count() > 0) {
    buffers->max_samples =
        static_cast<std::size_t>(max_length.count()) * config->sample_rate / 1000;
  }
  const platform::SampleFormat format = config->format;
  const std::uint16_t channels = config->channels;
  auto built = (*device)->build_input_stream(
      *config,
      [buffers, format, channels](const void* data, std::size_t count) {
        microphone_data_callback(*buffers, format, channels, data, count);
      },
      [buffers](const std::string& description) {
        std::fprintf(stderr, "Torvel microphone stream error: %s\n", description.c_str());
        if (auto errors = buffers->stream_errors.lock()) (*errors)->push_back(description);
      });
  if (!built)
    return fail(fmt::format("Failed to build microphone stream: {}", built.error().message));
  stream = std::move(*built);
  if (auto started = stream->start(); !started) {
    return fail(fmt::format("Failed to start microphone stream: {}", started.error().message));
  }
  return config->sample_rate;
}

}  // namespace

Result<NativeAudioRecorder> start_microphone_worker(platform::AudioInputHost& host,
                                                    const std::string& selected_microphone,
                                                    RecorderOptions options) {
  auto buffers = std::make_shared<RecorderBuffers>();
  buffers->on_limit_reached = std::move(options.on_limit_reached);
  Channel<bool> stop;
  Channel<StartReport> report;
  std::chrono::milliseconds max_length = options.max_length;
  std::chrono::milliseconds drain_limit = options.tail_drain_limit;
  // The host is captured by reference and must outlive the worker's use of it. The stream is
  // created, drained and destroyed inside this thread.
  auto thread = spawn_named_thread(
      kRecorderThreadName,
      [&host, selected = selected_microphone, buffers, stop, report, max_length, drain_limit] {
        std::unique_ptr<platform::CaptureStream> stream;
        auto rate = open_and_start(host, selected, max_length, buffers, stream);
        if (!rate) {
          // Released before the report, so the device is no longer held when the caller learns of
          // the failure.
          stream.reset();
          report.send(rate.error().message);
          return;
        }
        report.send(*rate);
        // true: the recording is being finished, so what the device captured before this moment
        // is taken in first; false (or the channel closed): it is being discarded.
        if (auto keep_tail = stop.receive(); keep_tail && *keep_tail) {
          // Must be read while the stream still exists; finish_recording uses it after the join to
          // explain an empty recording.
          buffers->device_suspended.store(stream->device_suspended());
          stream->drain(drain_limit);
        }
        stream.reset();  // ends the capture; no block arrives after this
      });
  if (!thread)
    return fail(fmt::format("Failed to start microphone worker: {}", thread.error().message));
  auto outcome = report.receive();
  if (!outcome) {
    (void)thread->join();
    return fail("Microphone worker failed during startup: receiving on a closed channel");
  }
  if (auto* error = std::get_if<std::string>(&*outcome)) {
    (void)thread->join();
    // The report carries just text, so the error kind is recovered from the wording. Keep this
    // phrase in step with the message in select_input_device.
    return fail(*error, error->find("No input device found") != std::string::npos
                            ? ErrorKind::NotFound
                            : ErrorKind::Generic);
  }
  NativeAudioRecorder recorder;
  recorder.sample_rate_ = std::get<std::uint32_t>(*outcome);
  recorder.stop_ = stop;
  recorder.buffers_ = buffers;
  recorder.worker_ = std::move(*thread);
  recorder.started_at_ = std::chrono::steady_clock::now();
  return recorder;
}

// The emptied buffers_ marks the source as inactive, so its destructor sends no stop through the
// channel both objects now share. A moved-from optional still holds a value, hence the explicit
// reset of the worker.
NativeAudioRecorder::NativeAudioRecorder(NativeAudioRecorder&& other) noexcept
    : stop_(other.stop_),
      buffers_(std::move(other.buffers_)),
      worker_(std::move(other.worker_)),
      sample_rate_(other.sample_rate_),
      started_at_(other.started_at_) {
  other.worker_.reset();
}

// Blocks until the worker has released the stream. Resetting worker_ keeps a second call, such as
// the destructor's after finish_recording, from joining again.
void NativeAudioRecorder::stop_and_join(bool keep_tail) {
  if (!buffers_) return;
  stop_.send(keep_tail);
  if (worker_) {
    (void)worker_->join();
    worker_.reset();
  }
}

NativeAudioRecorder& NativeAudioRecorder::operator=(NativeAudioRecorder&& other) noexcept {
  if (this != &other) {
    // The recording held so far must end before its channel and thread handle are overwritten.
    stop_and_join();
    stop_ = other.stop_;
    buffers_ = std::move(other.buffers_);
    worker_ = std::move(other.worker_);
    other.worker_.reset();
    sample_rate_ = other.sample_rate_;
    started_at_ = other.started_at_;
  }
  return *this;
}

NativeAudioRecorder::~NativeAudioRecorder() {
  stop_and_join();
}

double NativeAudioRecorder::level() const {
  if (!buffers_) return 0.0;
  auto level = buffers_->level.lock();
  return level ? **level : 0.0;
}

FinishedRecording finish_recording(NativeAudioRecorder recorder) {
  // Measured before the stop, so time spent draining does not count towards kNoSoundAfter.
  const auto held = std::chrono::steady_clock::now() - recorder.started_at_;
  recorder.stop_and_join(true);
  FinishedRecording finished;
  finished.audio.sample_rate = recorder.sample_rate_;
  if (!recorder.buffers_) return finished;
  // The worker has ended and its stream is released, so nothing else touches the buffer any
  // more: the samples are moved out rather than copied.
  if (auto samples = recorder.buffers_->samples.lock())
    finished.audio.samples = std::move(**samples);
  if (auto errors = recorder.buffers_->stream_errors.lock()) finished.stream_errors = **errors;
  finished.reached_limit = recorder.buffers_->limit_reached.load();
  // An empty result alone is not enough: the device must also have been suspended at the stop and
  // the recording held long enough, so a brief press is not reported as a silent device.
  finished.gave_no_sound = finished.audio.samples.empty() &&
                           recorder.buffers_->device_suspended.load() && held >= kNoSoundAfter;
  return finished;
}

}  // namespace torvel::dictation
