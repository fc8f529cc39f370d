// Dictation-side subcommands: the microphone (device list, a real recording with its finish and
// trim, the trim alone on a WAV file), the feedback sounds, muting other applications, media
// pause and resume, and watching the dictation hotkey.

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "command_registry.h"
#include "core/file_io.h"
#include "dictation/audio_recorder.h"
#include "dictation/audio_sessions.h"
#include "dictation/feedback_sounds.h"
#include "dictation/keyboard_hook.h"
#include "dictation/media_control.h"
#include "dictation/recording_trim.h"
#include "platform/wav_data.h"
#include "settings/data_paths.h"
#include "wav_input.h"

namespace torvel::devtool {
namespace {

using namespace torvel::dictation;
using nlohmann::json;

// Set by on_signal and polled by the loop in hotkey_watch. It is atomic because the handler can
// interrupt the loop at any point, and nothing here sets it back to false.
std::atomic<bool> interrupted{false};

void print(const json& value) {
  std::cout << value.dump() << "\n";
}

// A missing option gives the fallback, but a present one must be a number to its last character:
// "2.5" gives 2.5, while "3s" fails because strtod stops at the "s", and an empty text fails
// because nothing was read.
Result<double> number_option(Args args, std::string_view name, double fallback) {
  auto text = option_value(args, name);
  if (!text) return fallback;
  char* end = nullptr;
  const double value = std::strtod(text->c_str(), &end);
  if (end == text->c_str() || *end != '\0') return fail(fmt::format("{} takes a number.", name));
  return value;
}

// The default device is recognised by comparing names, since the host returns it as a separate
// object. If it can't be read, default_name stays empty and the list is still printed; a device
// whose own name can't be read is left out.
Result<void> audio_devices(Args) {
  auto host = platform::make_pulse_audio_input_host();
  auto devices = host->input_devices();
  if (!devices) return fail(devices.error());
  std::string default_name;
  if (auto fallback = host->default_input_device(); fallback && *fallback) {
    default_name = (**fallback)->name().value_or("");
  }
  json list = json::array();
  for (const auto& device : *devices) {
    auto name = device->name();
    if (!name) continue;
    json entry{{"name", *name}, {"default", *name == default_name}};
    auto others = device->alternative_names();
    // Only the first alternative name is printed, and the key is absent when there is none.
    if (!others.empty()) entry["serverName"] = others.front();
    list.push_back(std::move(entry));
  }
  print(list);
  return {};
}

// Trims the audio in place, so the caller's later write_wav saves the trimmed samples. The count
// in `before` has to be taken first, because both samplesIn and the no-speech message need the
// untrimmed length.
json trim_figures(RecordedAudio& audio, float vad, std::int32_t hangover, bool instruction) {
  const std::size_t before = audio.samples.size();
  trim_silence(audio, vad, hangover);
  const std::size_t minimum = instruction ? minimum_instruction_samples(audio.sample_rate)
                                          : minimum_dictation_samples(audio.sample_rate);
  json figures{{"sampleRate", audio.sample_rate},
               {"samplesIn", before},
               {"samplesKept", audio.samples.size()},
               {"minimumSamples", minimum},
               {"tooShort", audio.samples.size() < minimum}};
  // Too short is a figure in the output and not an error: the command still succeeds and writes
  // its file. A recording that keeps exactly the minimum passes.
  if (audio.samples.size() < minimum) {
    figures["message"] =
        instruction ? kInstructionTooShort : no_speech_message(before, audio.sample_rate);
  }
  return figures;
}

Result<void> write_wav(const std::string& path, const RecordedAudio& audio) {
  return write_file_atomically(path,
                               platform::encode_wav_f32_mono(audio.samples, audio.sample_rate));
}

// Records until the time is up or the recorder reports its limit, then finishes, trims, saves and
// prints. Options are checked before the microphone is opened, so a bad argument records nothing.
Result<void> record(Args args) {
  auto seconds = number_option(args, "--seconds", 3);
  if (!seconds) return fail(seconds.error());
  auto out = option_value(args, "--out");
  if (!out) return fail("record needs --out FILE.wav.");
  auto vad = number_option(args, "--vad-threshold", 0.5);
  auto hangover = number_option(args, "--hangover-ms", 500);
  if (!vad || !hangover) return fail("--vad-threshold and --hangover-ms take numbers.");
  auto host = platform::make_pulse_audio_input_host();
  Channel<bool> limit;
  RecorderOptions options;
  // The callback keeps its own copy of the channel, and the loop below waits on the original; what
  // one sends must reach the other for the limit to end the recording early.
  options.on_limit_reached = [limit] { limit.send(true); };
  auto recorder =
      start_microphone_worker(*host, option_value(args, "--device").value_or(""), options);
  if (!recorder) return fail(recorder.error());
  double peak = 0.0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(*seconds);
  // receive_for is both the limit check and the pause between level readings, which makes about 50
  // readings a second. With --seconds 0 the body is never entered and the peak stays 0.
  while (std::chrono::steady_clock::now() < deadline &&
         !limit.receive_for(std::chrono::milliseconds(20))) {
    peak = std::max(peak, recorder->level());
  }
  // Read the level before the next line, which moves the recorder away.
  const double last_level = recorder->level();
  FinishedRecording finished = finish_recording(std::move(*recorder));
  // The casts drop any fraction of the hangover, so 250.9 becomes 250. The last argument selects
  // the dictation minimum, as this command has no instruction mode.
  json figures = trim_figures(finished.audio, static_cast<float>(*vad),
                              static_cast<std::int32_t>(*hangover), false);
  figures["level"] = last_level;
  figures["peakLevel"] = peak;
  figures["streamErrors"] = finished.stream_errors;
  figures["reachedLimit"] = finished.reached_limit;
  // The file is saved before the figures are printed, so printed JSON means the WAV was written.
  if (auto written = write_wav(*out, finished.audio); !written) return fail(written.error());
  print(figures);
  return {};
}

// Runs the same trim_figures step as record, on a file instead of the microphone, so thresholds
// can be compared on one fixed input. --instruction changes only the minimum length and the
// message, not the trim itself.
Result<void> trim(Args args) {
  auto in = option_value(args, "--in");
  auto out = option_value(args, "--out");
  if (!in || !out) return fail("trim needs --in FILE.wav and --out FILE.wav.");
  auto vad = number_option(args, "--vad-threshold", 0.5);
  auto hangover = number_option(args, "--hangover-ms", 500);
  if (!vad || !hangover) return fail("--vad-threshold and --hangover-ms take numbers.");
  auto audio = read_wav(*in);
  if (!audio) return fail(audio.error());
  json figures =
      trim_figures(*audio, static_cast<float>(*vad), static_cast<std::int32_t>(*hangover),
                   has_flag(args, "--instruction"));
  if (auto written = write_wav(*out, *audio); !written) return fail(written.error());
  print(figures);
  return {};
}

Result<void> play_sound_command(Args args) {
  if (args.empty()) return fail("play-sound needs a sound file name.");
  const std::string& name = args.front();
  auto path = find_sound_file(name, sound_folders());
  if (!path) return fail(fmt::format("Sound file not found: {}", name), ErrorKind::NotFound);
  // The bytes are parsed here only to work out the playing time; the output is given the path.
  auto bytes = read_file(*path);
  if (!bytes) return fail(bytes.error());
  auto wav = platform::parse_wav(*bytes);
  if (!wav) return fail(wav.error());
  auto output = platform::make_pulse_sound_output();
  if (auto played = output->play_file_async(*path); !played) return fail(played.error());
  // The sound plays in the background; stay until it has had time to finish.
  const double frame_bytes = wav->channels * (wav->bits_per_sample / 8.0);
  // The sample data is counted in bytes, so it is divided by the bytes in a frame and then by the
  // rate. For 16-bit stereo at 48000 Hz a frame is 2 * 2 = 4 bytes, and 192000 bytes last 1
  // second, giving a wait of 1.5 seconds.
  const double seconds = static_cast<double>(wav->samples.size()) / frame_bytes / wav->sample_rate;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 0.5));
  print(json{{"file", name}, {"path", path->string()}, {"seconds", seconds}});
  return {};
}

// Gives null when there is no outstanding mute, which differs from an empty array: a mute that
// holds no sessions. wasMuted is the state to return to.
json outstanding_json() {
  auto outstanding = system_audio_mute().outstanding();
  if (!outstanding) return nullptr;
  json list = json::array();
  for (const auto& session : *outstanding) {
    list.push_back({{"instanceId", session.instance_id}, {"wasMuted", session.was_muted}});
  }
  return list;
}

Result<void> mute_others(Args) {
  // A record left by an earlier call (this is a new process each time) stays in the data folder
  // and makes this mute do nothing, as a second mute in one process would.
  if (auto left = system_audio_mute().adopt_left_over(); !left) return fail(left.error());
  if (auto muted = mute_system_audio(); !muted) return fail(muted.error());
  print(json{{"muted", outstanding_json()}});
  return {};
}

Result<void> restore_audio(Args) {
  // This process has muted nothing itself, so the restore works from the record an earlier
  // mute-others left. The outstanding value is read again afterwards to show what remains.
  if (auto restored = system_audio_mute().restore_left_over(); !restored)
    return fail(restored.error());
  print(json{{"restored", true}, {"outstanding", outstanding_json()}});
  return {};
}

// The media worker remembers what it paused in memory; between two devtool runs that list is
// kept in a file of the data folder.
std::filesystem::path media_state_file() {
  auto paths = settings::resolve_data_paths();
  return (paths ? settings::data_root(*paths) : std::filesystem::temp_directory_path()) /
         "devtool-media-paused.json";
}

// Loads the remembered players, runs one request on them and saves the list again. Pause and
// resume share this path, so the file always follows the latest request that succeeded in saving.
Result<void> media_request(MediaControlRequest request) {
  MediaWorkerState state;
  const auto file = media_state_file();
  if (auto text = read_file(file)) {
    // Parsing runs with exceptions off, so broken text yields a value that is not an array. A
    // missing or damaged file therefore counts as an empty list, and entries that are not strings
    // are skipped.
    auto parsed = json::parse(*text, nullptr, false);
    if (parsed.is_array()) {
      for (const auto& id : parsed) {
        if (id.is_string()) state.paused.push_back(id.get<std::string>());
      }
    }
  }
  run_media_request(request, state, [] { return platform::open_mpris_media_players(); });
  std::error_code error;
  // The error is not checked here because a folder that could not be made also makes the write
  // below fail, and that failure is reported. Mode 0600 keeps the list readable by its owner only.
  std::filesystem::create_directories(file.parent_path(), error);
  if (auto saved = write_file_atomically(file, json(state.paused).dump(), 0600); !saved)
    return fail(saved.error());
  print(json{{"paused", state.paused}});
  return {};
}

// Does nothing but store the flag, since little else is allowed inside a signal handler;
// hotkey_watch stops the hook itself once its loop ends.
void on_signal(int) {
  interrupted = true;
}

Result<void> hotkey_watch(Args args) {
  auto mode = option_value(args, "--mode").value_or("hold");
  if (mode != "hold" && mode != "toggle") return fail("--mode is hold or toggle.");
  auto vk_text = option_value(args, "--vk");
  if (!vk_text) return fail("hotkey-watch needs --vk CODE.");
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: "91" and "0x5B" both give 91, but a leading zero means
  // octal, so "010" gives 8.
  const long vk = std::strtol(vk_text->c_str(), &end, 0);
  if (end == vk_text->c_str() || *end != '\0')
    return fail("--vk takes a virtual-key code (91 or 0x5B).");
  HotkeyHookState state;
  state.mode = mode == "hold" ? 0 : 1;
  state.virtual_key = static_cast<std::int32_t>(vk);
  state.ctrl = has_flag(args, "--ctrl");
  state.shift = has_flag(args, "--shift");
  state.alt = has_flag(args, "--alt");
  // The state is handed over here, so the mode, key and modifiers must be filled in before this
  // line. The hook and the loop below both use the shared object, the loop for its events.
  auto shared = std::make_shared<HotkeyHookShared>(state);
  auto handle = start_hotkey_hook(shared, xinput_keyboard_monitor_factory());
  if (!handle) return fail(handle.error());
  // The handlers are installed once the hook has started; until then the signals keep their
  // previous effect.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  // std::endl flushes, so a program reading through a pipe sees this line, and each event below,
  // at once.
  std::cout << "Watching" << std::endl;
  // The 100 ms timeout limits how long a signal goes unnoticed while no hotkey event arrives.
  while (!interrupted) {
    auto event = shared->events.receive_for(std::chrono::milliseconds(100));
    if (!event) continue;
    std::cout << (*event == HotkeyEvent::Activated ? "Activated" : "Deactivated") << std::endl;
  }
  stop_hotkey_hook(*handle);
  return {};
}

// Each registration is a static object whose constructor adds the command to the shared table as
// the program starts. Names must be unique: emplace keeps the first entry and silently drops a
// second one.
TORVEL_DEVTOOL_COMMAND("audio-devices", "(input devices as JSON, the default marked)",
                       audio_devices);
TORVEL_DEVTOOL_COMMAND(
    "record", "--seconds N --out FILE.wav [--device NAME] [--vad-threshold V] [--hangover-ms MS]",
    record);
TORVEL_DEVTOOL_COMMAND(
    "trim", "--in FILE.wav --out FILE.wav [--instruction] [--vad-threshold V] [--hangover-ms MS]",
    trim);
TORVEL_DEVTOOL_COMMAND("play-sound", "NAME (dictation-start.wav, paste.wav, ...)",
                       play_sound_command);
TORVEL_DEVTOOL_COMMAND("mute-others", "(mute every other application's playback)", mute_others);
TORVEL_DEVTOOL_COMMAND("restore-audio", "(unmute what mute-others muted)", restore_audio);
TORVEL_DEVTOOL_COMMAND("media-pause", "(pause playing MPRIS players)",
                       [](Args) { return media_request(MediaControlRequest::Pause); });
TORVEL_DEVTOOL_COMMAND("media-resume", "(resume the players media-pause paused)",
                       [](Args) { return media_request(MediaControlRequest::Resume); });
TORVEL_DEVTOOL_COMMAND("hotkey-watch", "--mode hold|toggle --vk CODE [--ctrl] [--shift] [--alt]",
                       hotkey_watch);

}  // namespace
}  // namespace torvel::devtool
