/*
 * Connects the dictation runtime's ports to the recorder, the trim, the sounds, the system mute
 * and the media control. Starting the microphone yields a session whose closures share one
 * recorder; finishing it hands over the audio and fills in the stream errors and the no-sound
 * flag. Mute and restore are queued on the audio thread, so their ports report success before the
 * work has run and a failure shows only in the log.
 */
#include "dictation/audio_services.h"

#include <fmt/format.h>

#include "core/log.h"
#include "dictation/audio_recorder.h"
#include "dictation/audio_sessions.h"
#include "dictation/audio_work.h"
#include "dictation/feedback_sounds.h"
#include "dictation/media_control.h"
#include "dictation/recording_trim.h"

namespace torvel::dictation {
namespace {

// Built when the first recording starts and then kept for the life of the process, because the
// host has to outlive every recorder started on it.
platform::AudioInputHost& audio_input_host() {
  static const std::unique_ptr<platform::AudioInputHost> host =
      platform::make_pulse_audio_input_host();
  return *host;
}

}  // namespace

// The errors stay empty and the no-sound flag false until finish has run, so read them after it.
MicrophoneSession microphone_session_of(NativeAudioRecorder recorder) {
  auto running = std::make_shared<NativeAudioRecorder>(std::move(recorder));
  auto errors = std::make_shared<std::vector<std::string>>();
  auto no_sound = std::make_shared<bool>(false);
  MicrophoneSession session;
  session.level = [running] { return running->level(); };
  session.finish = [running, errors, no_sound] {
    FinishedRecording finished = finish_recording(std::move(*running));
    *errors = std::move(finished.stream_errors);
    *no_sound = finished.gave_no_sound;
    // A member is not moved out implicitly on return; without the move the whole sample buffer
    // would be copied.
    return std::move(finished.audio);
  };
  // Assigning an empty recorder ends the recording now, even while other closures still hold the
  // shared pointer.
  session.release = [running] { *running = NativeAudioRecorder(); };
  session.stream_errors = [errors] { return *errors; };
  session.gave_no_sound = [no_sound] { return *no_sound; };
  return session;
}

void bind_audio_services(DictationPorts& ports, std::shared_ptr<HotkeyHookShared> hotkey) {
  // Runs before the ports are bound, since a new mute would overwrite the record file the previous
  // run left. A failure is only logged and binding goes on.
  if (auto restored = system_audio_mute().restore_left_over(); !restored) {
    log_diagnostic_info(
        fmt::format("System audio restore failed for a mute left by a previous run error={}",
                    restored.error().message));
  }
  std::weak_ptr<HotkeyHookShared> weak_hotkey = hotkey;
  ports.start_microphone = [weak_hotkey](const std::string& selected) -> Result<MicrophoneSession> {
    RecorderOptions options;
    // Runs on the capture thread, so it must not block; once the hook's state is gone it does
    // nothing.
    options.on_limit_reached = [weak_hotkey] {
      if (auto shared = weak_hotkey.lock()) end_dictation_at_recording_limit(*shared);
    };
    auto recorder = start_microphone_worker(audio_input_host(), selected, std::move(options));
    if (!recorder) return fail(recorder.error());
    return microphone_session_of(std::move(*recorder));
  };
  ports.trim_silence = [](transcription::RecordedAudio& audio, float threshold,
                          std::int32_t margin) { trim_silence(audio, threshold, margin); };
  ports.play_sound = [](std::string_view file_name) { play_sound(file_name); };
  // Both go to the audio thread, in order: the key-down's mute and the key-up's restore wait on
  // the sound server there, beside the microphone's start and the processing.
  ports.mute_system_audio = []() -> Result<void> {
    audio_work().post([] {
      if (auto muted = mute_system_audio(); !muted) {
        log_diagnostic_info(
            fmt::format("System audio mute failed while starting native dictation error={}",
                        muted.error().message));
      }
    });
    return {};
  };
  ports.restore_system_audio = []() -> Result<void> {
    audio_work().post([] {
      if (auto restored = restore_system_audio(); !restored) {
        log_diagnostic_info(
            fmt::format("System audio restore failed while stopping native dictation error={}",
                        restored.error().message));
      }
    });
    return {};
  };
  ports.pause_media = [] { media_control_request(MediaControlRequest::Pause); };
  ports.resume_media = [] { media_control_request(MediaControlRequest::Resume); };
  ports.media_worker_started = [] { return media_control().started(); };
  if (hotkey) {
    ports.reset_hotkey_state = [weak_hotkey] {
      if (auto shared = weak_hotkey.lock()) reset_hotkey_state(*shared);
    };
  }
}

Result<void> restore_system_audio_now(std::chrono::milliseconds limit) {
  // The limit covers only this wait. After a timeout the restore still goes ahead, and it takes
  // the same lock as a running mute, so it can wait longer.
  if (!audio_work().wait_idle(limit)) {
    log_diagnostic_info("audio work still running when the audio was put back");
  }
  return restore_system_audio();
}

}  // namespace torvel::dictation
