// Feedback sounds over libpulse: the file is read and checked on the caller's thread the first
// time it is played and kept, then a detached thread plays it over the one connection to the
// server that all sounds share (opened by the first sound, opened again when it was lost), so
// the caller never waits for the sound or the server, and a sound never waits for a connection.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "core/file_io.h"
#include "core/log.h"
#include "core/thread.h"
#include "platform/linux/pulse_session.h"
#include "platform/sound_output.h"
#include "platform/wav_data.h"

namespace torvel::platform {
namespace {

constexpr auto kServerTimeout = std::chrono::seconds(3);

Result<pa_sample_spec> spec_of(const WavData& wav) {
  pa_sample_spec spec{};
  if (wav.is_float) {
    spec.format = PA_SAMPLE_FLOAT32LE;
  } else {
    switch (wav.bits_per_sample) {
      case 8:
        spec.format = PA_SAMPLE_U8;
        break;
      case 16:
        spec.format = PA_SAMPLE_S16LE;
        break;
      case 24:
        spec.format = PA_SAMPLE_S24LE;
        break;
      default:
        spec.format = PA_SAMPLE_S32LE;
        break;
    }
  }
  spec.rate = wav.sample_rate;
  spec.channels = static_cast<std::uint8_t>(std::min<std::uint16_t>(wav.channels, PA_CHANNELS_MAX));
  if (wav.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
    return fail("Unsupported sample layout in WAV data.");
  }
  return spec;
}

// Plays the whole buffer and waits for the server to drain it, within the sound's length plus a
// margin.
Result<void> play_blocking(pulse::Session& server, const WavData& wav, const pa_sample_spec& spec) {
  pulse::Session::Lock lock(server);
  pa_stream* stream = pa_stream_new(server.context(), "Feedback sound", &spec, nullptr);
  if (stream == nullptr) return fail(server.last_error());
  pa_stream_set_state_callback(
      stream, [](pa_stream*, void* userdata) { static_cast<pulse::Session*>(userdata)->signal(); },
      &server);
  pa_stream_set_write_callback(
      stream,
      [](pa_stream*, std::size_t, void* userdata) {
        static_cast<pulse::Session*>(userdata)->signal();
      },
      &server);
  auto finish = [&](Result<void> outcome) {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    return outcome;
  };
  if (pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) <
      0) {
    return finish(fail(server.last_error()));
  }
  pa_stream_state_t state = PA_STREAM_UNCONNECTED;
  if (!server.wait_until([&] {
        state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
      })) {
    return finish(fail("the stream did not start in time", ErrorKind::Timeout));
  }
  if (state != PA_STREAM_READY) return finish(fail(server.last_error()));

  std::size_t offset = 0;
  const std::string& bytes = wav.samples;
  while (offset < bytes.size()) {
    std::size_t room = 0;
    if (!server.wait_until([&] {
          room = pa_stream_writable_size(stream);
          return room > 0 || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
        }) ||
        room == static_cast<std::size_t>(-1) || room == 0) {
      return finish(fail("the sound server stopped taking the sound"));
    }
    const std::size_t chunk = std::min(room, bytes.size() - offset);
    if (pa_stream_write(stream, bytes.data() + offset, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      return finish(fail(server.last_error()));
    }
    offset += chunk;
  }
  if (auto drained =
          server.wait_operation(pa_stream_drain(stream, nullptr, nullptr), "Draining the sound");
      !drained) {
    return finish(fail(drained.error()));
  }
  return finish({});
}

struct Sound {
  WavData wav;
  pa_sample_spec spec;
};

// What the sounds share: the files read so far and the connection, each under its own lock (the
// caller never waits for a connection being opened).
struct SoundState {
  std::mutex files_mutex;
  std::map<std::filesystem::path, std::shared_ptr<const Sound>> sounds;
  std::mutex session_mutex;
  std::shared_ptr<pulse::Session> session;

  Result<std::shared_ptr<const Sound>> sound(const std::filesystem::path& path) {
    std::lock_guard lock(files_mutex);
    if (auto found = sounds.find(path); found != sounds.end()) return found->second;
    auto bytes = read_file(path);
    if (!bytes) return fail(bytes.error());
    auto wav = parse_wav(*bytes);
    if (!wav) return fail(wav.error());
    auto spec = spec_of(*wav);
    if (!spec) return fail(spec.error());
    auto sound = std::make_shared<const Sound>(Sound{std::move(*wav), *spec});
    sounds.emplace(path, sound);
    return sound;
  }

  Result<std::shared_ptr<pulse::Session>> connected() {
    std::lock_guard lock(session_mutex);
    if (session && session->ready()) return session;
    auto opened = pulse::Session::connect("Torvel", kServerTimeout);
    if (!opened) return fail(opened.error());
    session = std::move(*opened);
    return session;
  }
};

class PulseSoundOutput final : public SoundOutput {
 public:
  Result<void> play_file_async(const std::filesystem::path& path) override {
    auto sound = state_->sound(path);
    if (!sound) return fail(sound.error());
    auto thread =
        spawn_named_thread("Torvel.Sound", [state = state_, sound = std::move(*sound), path] {
          auto session = state->connected();
          Result<void> played = session ? play_blocking(**session, sound->wav, sound->spec)
                                        : Result<void>(fail(session.error()));
          if (!played) {
            log_diagnostic_info(fmt::format("sound playback failed path={} error={}", path.string(),
                                            played.error().message));
          }
        });
    if (!thread) return fail(thread.error());
    thread->detach();
    return {};
  }

 private:
  std::shared_ptr<SoundState> state_ = std::make_shared<SoundState>();
};

}  // namespace

std::unique_ptr<SoundOutput> make_pulse_sound_output() {
  return std::make_unique<PulseSoundOutput>();
}

}  // namespace torvel::platform
