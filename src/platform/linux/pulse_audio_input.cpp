// Microphone capture over libpulse. Every source is an input device that the user can pick by
// name (monitors of outputs included); its description is the name users pick, and the server's
// own source name selects it too. A monitor records what the speakers play, so it is never the
// default microphone: with only monitors left there is no input device.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/audio_input.h"
#include "platform/linux/pulse_session.h"

namespace torvel::platform {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
      return "I8";
    case SampleFormat::I16:
      return "I16";
    case SampleFormat::I32:
      return "I32";
    case SampleFormat::I64:
      return "I64";
    case SampleFormat::U8:
      return "U8";
    case SampleFormat::U16:
      return "U16";
    case SampleFormat::U32:
      return "U32";
    case SampleFormat::U64:
      return "U64";
    case SampleFormat::F32:
      return "F32";
    case SampleFormat::F64:
      return "F64";
  }
  // Reached only for a value outside the enumerators.
  return "F32";
}

namespace {

constexpr const char* kClientName = "Torvel";

// A copy of what the server said about one source, so it stays usable after the callback that
// delivered it.
struct SourceFacts {
  std::string name;         // the server's name, "alsa_input.usb-..." or "nul.monitor"
  std::string description;  // "USB Microphone Analog Stereo"
  pa_sample_spec spec{};
  bool monitor = false;  // the monitor of an output: what the speakers play
};

// The libpulse call only starts the query. Its callback fills the vector through the context
// struct, and wait_operation blocks until the answer is complete, so the locals that the callback
// points to must live that long.
Result<std::vector<SourceFacts>> list_sources(pulse::Session& session) {
  std::vector<SourceFacts> sources;
  struct Context {
    pulse::Session* session;
    std::vector<SourceFacts>* sources;
  } context{&session, &sources};
  pulse::Session::Lock lock(session);
  pa_operation* operation = pa_context_get_source_info_list(
      session.context(),
      [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* ctx = static_cast<Context*>(userdata);
        // Called once per source with eol 0, then a last time with a nonzero eol and no source, at
        // the end of the list or on an error.
        if (eol == 0 && info != nullptr) {
          // libpulse owns the info only during the callback, so the strings are copied. A source
          // that monitors no output has PA_INVALID_INDEX here.
          ctx->sources->push_back(
              SourceFacts{info->name ? info->name : "", info->description ? info->description : "",
                          info->sample_spec, info->monitor_of_sink != PA_INVALID_INDEX});
        }
        ctx->session->signal();
      },
      &context);
  if (auto waited = session.wait_operation(operation, "Listing the sound server's sources");
      !waited) {
    return fail(waited.error());
  }
  return sources;
}

// Works like list_sources, with a single answer. The name stays empty when the server reports no
// default; default_input_device then falls back to the first microphone.
Result<std::string> default_source_name(pulse::Session& session) {
  std::string name;
  struct Context {
    pulse::Session* session;
    std::string* name;
  } context{&session, &name};
  pulse::Session::Lock lock(session);
  pa_operation* operation = pa_context_get_server_info(
      session.context(),
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* ctx = static_cast<Context*>(userdata);
        if (info != nullptr && info->default_source_name != nullptr)
          *ctx->name = info->default_source_name;
        ctx->session->signal();
      },
      &context);
  if (auto waited = session.wait_operation(operation, "Reading the sound server's defaults");
      !waited) {
    return fail(waited.error());
  }
  return name;
}

// A missing source or a killed stream counts as the device being gone; other errors keep
// libpulse's own text.
std::string stream_failure_description(int error) {
  if (error == PA_ERR_NOENTITY || error == PA_ERR_KILLED)
    return std::string(kDeviceGoneDescription);
  return fmt::format("A backend-specific error has occurred: {}", pa_strerror(error));
}

// One recording stream, which owns the pa_stream and shares the session so that it outlives the
// stream. start() connects it, on_read hands over samples, on_state reports a later failure, and
// drain() waits for what is already captured. The flags and the byte count are shared between the
// callbacks and the public methods, which take the session lock.
class PulseCaptureStream final : public CaptureStream {
 public:
  PulseCaptureStream(std::shared_ptr<pulse::Session> session, std::string source,
                     const InputConfig& config, pa_stream* stream, CaptureDataCallback on_data,
                     CaptureErrorCallback on_error)
      : session_(std::move(session)),
        source_(std::move(source)),
        config_(config),
        stream_(stream),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {
    // The constructor takes no lock itself, so its caller must hold the session lock, as
    // build_input_stream does. The callbacks keep a raw pointer to this object, which therefore
    // must stay at its address.
    pa_stream_set_state_callback(stream_, &on_state, this);
    pa_stream_set_read_callback(stream_, &on_read, this);
  }

  ~PulseCaptureStream() override {
    pulse::Session::Lock lock(*session_);
    // Unhooked before disconnecting: the disconnect changes the stream's state, and on_state would
    // otherwise run on an object being destroyed and report the end as a failure.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (connected_) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Connects to the source and waits until the stream is ready or has failed, so success means
  // that recording runs.
  Result<void> start() override {
    pulse::Session::Lock lock(*session_);
    const std::size_t frame_bytes = pa_frame_size(pa_stream_get_sample_spec(stream_));
    pa_buffer_attr attr{};
    // The largest value leaves the buffer's maximum length to the server.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // For 48000 Hz stereo F32 a frame is 8 bytes, so this is 8 * 48000 / 50 = 7680 bytes, or 960
    // frames.
    attr.fragsize = static_cast<std::uint32_t>(frame_bytes * config_.sample_rate / 50);  // 20 ms
    if (pa_stream_connect_record(stream_, source_.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      return fail(session_->last_error());
    }
    // Set before the wait, so the destructor also disconnects a stream that timed out or failed
    // while starting.
    connected_ = true;
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    const bool settled = session_->wait_until([&] {
      state = pa_stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return fail("the stream did not start in time", ErrorKind::Timeout);
    if (state != PA_STREAM_READY)
      return fail(stream_failure_description(pa_context_errno(session_->context())));
    // Set only once the stream is ready: a failure during the start is returned from here and not
    // passed to the error callback as well.
    running_ = true;
    return {};
  }

  bool device_suspended() override {
    pulse::Session::Lock lock(*session_);
    // The suspended query gives a negative number on error, which counts as not suspended. It is
    // asked only of a ready stream.
    return running_ && pa_stream_get_state(stream_) == PA_STREAM_READY &&
           pa_stream_is_suspended(stream_) > 0;
  }

  // Waits until everything captured up to the call has reached the data callback, at most for the
  // limit. It returns nothing, so a caller cannot tell a full drain from one cut short.
  void drain(std::chrono::milliseconds limit) override {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Both waits share one deadline: with a limit of 300 ms, a timing update that takes 120 ms
    // leaves 180 ms for the data.
    auto left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
    };
    pulse::Session::Lock lock(*session_);
    if (!running_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    // Where the capture is now: the server's write position in this stream's queue, plus what
    // the source has recorded and not yet handed to its streams.
    pa_operation* update = pa_stream_update_timing_info(
        stream_,
        [](pa_stream*, int, void* userdata) {
          static_cast<PulseCaptureStream*>(userdata)->session_->signal();
        },
        this);
    if (!session_->wait_operation(update, "Reading the capture position", left())) return;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (timing == nullptr || timing->write_index_corrupt) return;
    // In bytes, like received_bytes_. With a write index of 76800 and 10 ms still in the source,
    // 48000 Hz stereo F32 adds 3840 bytes, so the drain waits for 80640.
    const std::int64_t captured =
        timing->write_index + static_cast<std::int64_t>(pa_usec_to_bytes(
                                  timing->source_usec, pa_stream_get_sample_spec(stream_)));
    session_->wait_until(
        [&] {
          // A stream that fails meanwhile delivers nothing more, so the wait ends then too.
          return received_bytes_ >= captured || pa_stream_get_state(stream_) != PA_STREAM_READY;
        },
        left());
  }

 private:
  // Reports at most one failure, and only after a successful start. It signals on every change,
  // because start() and drain() look at the state again when woken.
  static void on_state(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (self->running_ && !PA_STREAM_IS_GOOD(state) && !self->failed_reported_) {
      self->failed_reported_ = true;
      self->on_error_(stream_failure_description(pa_context_errno(self->session_->context())));
    }
    self->session_->signal();
  }

  static void on_read(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    const std::size_t sample_bytes = pa_sample_size(pa_stream_get_sample_spec(stream));
    // One callback can stand for several queued fragments, so it reads until the queue is empty.
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      // With zero bytes there is no fragment to drop, so the loop ends before pa_stream_drop.
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
      // The count is in samples over all channels, not frames: 7680 bytes of stereo F32 are 1920
      // samples.
      if (data != nullptr) self->on_data_(data, bytes / sample_bytes);  // a hole has no data
      pa_stream_drop(stream);
      // Added after the data callback, so a finished drain means the samples were handed over.
      // Holes count because the server's write index includes them; without them a drain would
      // wait out its limit.
      self->received_bytes_ += static_cast<std::int64_t>(bytes);
    }
    self->session_->signal();  // a drain waits for this
  }

  std::shared_ptr<pulse::Session> session_;
  std::string source_;
  InputConfig config_;
  pa_stream* stream_;
  CaptureDataCallback on_data_;
  CaptureErrorCallback on_error_;
  // The connect request was accepted, so the destructor has to disconnect.
  bool connected_ = false;
  // Stays true after a failure, which is why the methods that read it check the stream state as
  // well.
  bool running_ = false;
  bool failed_reported_ = false;
  std::int64_t received_bytes_ = 0;  // from the stream's start, holes included
};

// Describes a source as it was when listed. It holds the session but opens no stream until
// build_input_stream is called.
class PulseInputDevice final : public InputDevice {
 public:
  PulseInputDevice(std::shared_ptr<pulse::Session> session, SourceFacts facts)
      : session_(std::move(session)), facts_(std::move(facts)) {}

  // Falls back to the server's name when the description is empty.
  std::optional<std::string> name() const override {
    return facts_.description.empty() ? facts_.name : facts_.description;
  }
  std::vector<std::string> alternative_names() const override { return {facts_.name}; }

  // The source's own rate and channels. I16 and F32 sources are taken as they are; for any
  // other format the server converts to F32, as a shared-mode mix format would.
  Result<InputConfig> default_input_config() override {
    const pa_sample_spec& spec = facts_.spec;
    if (!pa_sample_spec_valid(&spec)) {
      return fail("The requested stream type is not supported by the device.");
    }
    InputConfig config;
    config.channels = spec.channels;
    config.sample_rate = spec.rate;
    // Only native-endian 16-bit samples stay I16. A 24-bit stereo source at 44100 Hz is offered as
    // F32 with the same rate and channels.
    config.format = spec.format == PA_SAMPLE_S16NE ? SampleFormat::I16 : SampleFormat::F32;
    return config;
  }

  // Creates the stream without connecting it, so no sound is recorded before start(). Only the two
  // formats that default_input_config offers are accepted.
  Result<std::unique_ptr<CaptureStream>> build_input_stream(
      const InputConfig& config, CaptureDataCallback on_data,
      CaptureErrorCallback on_error) override {
    pa_sample_spec spec{};
    switch (config.format) {
      case SampleFormat::I16:
        spec.format = PA_SAMPLE_S16NE;
        break;
      case SampleFormat::F32:
        spec.format = PA_SAMPLE_FLOAT32NE;
        break;
      default:
        return fail("The requested stream configuration is not supported by the device.");
    }
    spec.rate = config.sample_rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    if (!pa_sample_spec_valid(&spec)) {
      return fail("The requested stream configuration is not supported by the device.");
    }
    // Held until the function returns, which also covers the libpulse calls in the stream's
    // constructor.
    pulse::Session::Lock lock(*session_);
    // The connection may have ended since the device was listed; that is reported as a lost
    // device.
    if (pa_context_get_state(session_->context()) != PA_CONTEXT_READY) {
      return fail(std::string(kDeviceGoneDescription));
    }
    pa_stream* stream = pa_stream_new(session_->context(), "Dictation", &spec, nullptr);
    if (stream == nullptr) {
      return fail(fmt::format("A backend-specific error has occurred: {}", session_->last_error()));
    }
    // From here the capture stream owns the pa_stream and releases it.
    return std::unique_ptr<CaptureStream>(std::make_unique<PulseCaptureStream>(
        session_, facts_.name, config, stream, std::move(on_data), std::move(on_error)));
  }

 private:
  std::shared_ptr<pulse::Session> session_;
  SourceFacts facts_;
};

// Keeps only the time-out. Each query asks for a session, and the devices it returns share that
// session and keep it alive.
class PulseAudioInputHost final : public AudioInputHost {
 public:
  explicit PulseAudioInputHost(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  Result<std::vector<std::unique_ptr<InputDevice>>> input_devices() override {
    auto session = pulse::Session::connect(kClientName, timeout_);
    if (!session) return fail(session.error());
    auto sources = list_sources(**session);
    if (!sources) return fail(sources.error());
    std::vector<std::unique_ptr<InputDevice>> devices;
    for (auto& facts : *sources)
      devices.push_back(std::make_unique<PulseInputDevice>(*session, std::move(facts)));
    return devices;
  }

  // Having no microphone is a success with an empty optional; an error means the server could not
  // be asked.
  Result<std::optional<std::unique_ptr<InputDevice>>> default_input_device() override {
    auto session = pulse::Session::connect(kClientName, timeout_);
    if (!session) return fail(session.error());
    auto sources = list_sources(**session);
    if (!sources) return fail(sources.error());
    auto default_name = default_source_name(**session);
    if (!default_name) return fail(default_name.error());
    // The server's default source when it is a microphone, else its first microphone. When the
    // server has no microphone its default is a monitor, which would record the speakers.
    SourceFacts* chosen = nullptr;
    for (auto& facts : *sources) {
      if (facts.monitor) continue;
      // The first microphone is taken, then replaced only by the default. With a monitor, A and B
      // listed, a default of B picks A and then B, while a default that is the monitor leaves A.
      if (chosen == nullptr || facts.name == *default_name) chosen = &facts;
    }
    if (chosen == nullptr) return std::optional<std::unique_ptr<InputDevice>>();
    // chosen points into the source list, which is not read again after this move.
    return std::optional<std::unique_ptr<InputDevice>>(
        std::make_unique<PulseInputDevice>(*session, std::move(*chosen)));
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

// Does not contact the server, so an unreachable one shows only when devices are asked for.
std::unique_ptr<AudioInputHost> make_pulse_audio_input_host(std::chrono::milliseconds timeout) {
  return std::make_unique<PulseAudioInputHost>(timeout);
}

}  // namespace torvel::platform
