/*
 * Decides what the pill and the mascot say for a dictation state, and how large the pill is.
 * compose_overlay_payload looks at pending text first, then at the state's name, and leaves the
 * rest to the result rule; small builders fill in the texts. build_mascot_payload works from the
 * finished payload, not from the dictation state, so it has to run second. Both change the
 * OverlayState they are given, which remembers the last transcript's key, the display deadline and
 * the latest activity between renders, so callers sharing that state must hold its lock.
 */
#include "app/overlay_payloads.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "dictation/recording_trim.h"
#include "platform/virtual_keys.h"

namespace torvel::app {
namespace {

using ipc::MascotPayload;
using ipc::MascotState;
using ipc::OverlayPayload;
using namespace std::chrono_literals;

// Counted from last_activity_at, which build_mascot_payload moves forward for each payload that
// shows activity, an error, a success or lost focus.
constexpr auto kMascotSleepAfter = 45s;

bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // Only A to Z are folded, by adding 32 ('E' 69 becomes 'e' 101), so the result does not depend
    // on the locale and other bytes must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

std::string capitalise_first(std::string_view piece) {
  // The whole first UTF-8 character is upper-cased, so a letter of several bytes is not cut apart.
  // The caller passes non-empty pieces only.
  const auto first = decode_utf8(piece, 0);
  return to_upper(piece.substr(0, first.length)) + std::string(piece.substr(first.length));
}

// "Elvar" and the model path's name: "elvar:fast-v2_beta" gives "Elvar Fast V2 Beta".
std::string cloud_model_name(std::string_view model_path) {
  std::string_view rest = trim(model_path);
  if (rest.starts_with("elvar:")) rest.remove_prefix(6);
  std::string name = "Elvar";
  std::size_t start = 0;
  // The loop runs one step past the end so that the last piece is added too. Empty pieces are
  // dropped: "fast--v2" gives "Elvar Fast V2", and an empty path gives just "Elvar".
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '-' || rest[i] == '_') {
      if (i > start) name += " " + capitalise_first(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  return name;
}

// The fields every composed payload shares.
OverlayPayload base_payload(std::string hotkey_text, std::optional<double> level) {
  OverlayPayload payload;
  payload.hotkey_text = std::move(hotkey_text);
  payload.signal_level = level;
  return payload;
}

// The texts are filled in although the pill is hidden. The "listening" tone does not make the
// mascot listen, because build_mascot_payload goes by is_listening.
OverlayPayload idle_payload(OverlayPayload p, const std::string& engine) {
  p.visible = false;
  p.accent_tone = "listening";
  p.status_text = "Ready";
  p.headline_text = "Hold " + p.hotkey_text + " to talk";
  p.detail_text = "Torvel stays tucked near the bottom edge while dictation is idle.";
  p.badge_text = "Idle";
  p.engine_text = engine;
  return p;
}

// An empty reason gives the wording for moved focus; any other reason becomes the detail text
// under "Password typing stopped". The action bar is shown even without text, which can happen in
// the FocusLost state, and has_transcript then tells the two cases apart.
OverlayPayload pending_like(OverlayPayload p, const std::string& engine, const std::string& pending,
                            bool has_transcript, const std::string& reason) {
  p.visible = true;
  p.accent_tone = "focusLost";
  p.status_text = "Ready to place";
  p.headline_text = reason.empty() ? "Target focus moved" : "Password typing stopped";
  p.detail_text = reason.empty()
                      ? "Your dictated text is ready. Insert it, copy it, or dismiss it from here."
                      : reason;
  p.transcript_text = pending;
  p.badge_text = "Action needed";
  p.engine_text = engine;
  p.has_transcript = has_transcript;
  p.is_action_bar_visible = true;
  return p;
}

// Pending text gets here only when it is not marked as available, since available text is handled
// before the state is looked at. The action bar appears only if there is text to recover.
OverlayPayload error_payload(OverlayPayload p, const std::string& engine,
                             const std::string& pending) {
  const bool has_pending = !pending.empty();
  p.visible = true;
  p.accent_tone = "error";
  p.status_text = "Could not finish";
  p.headline_text = "Dictation hit an error";
  p.detail_text =
      has_pending
          ? "The captured text is still here if you want to copy or recover it."
          : "Try again in a moment. Torvel kept the popover open so the failure is visible.";
  p.transcript_text = pending;
  p.badge_text = "Problem";
  p.engine_text = engine;
  p.has_transcript = has_pending;
  p.is_action_bar_visible = has_pending;
  return p;
}

// The "error" tone gives the mascot its Error face, and build_mascot_payload picks the bubble by
// comparing the status text. A status reworded in one place has to be reworded in the other.
OverlayPayload message_payload(OverlayPayload p, const std::string& engine, const char* status,
                               const char* badge, const char* headline, std::string detail) {
  p.visible = true;
  p.accent_tone = "error";
  p.status_text = status;
  p.headline_text = headline;
  p.detail_text = std::move(detail);
  p.badge_text = badge;
  p.engine_text = engine;
  return p;
}

// Listening and processing are set as opposites, so a working payload has exactly one of them.
OverlayPayload working_payload(OverlayPayload p, const char* tone, std::string status,
                               std::string badge, std::string engine, bool listening) {
  p.visible = true;
  p.accent_tone = tone;
  p.status_text = std::move(status);
  p.badge_text = std::move(badge);
  p.engine_text = std::move(engine);
  p.is_listening = listening;
  p.is_processing = !listening;
  return p;
}

OverlayPayload result_payload(OverlayPayload p, const std::string& engine,
                              const std::string& result) {
  p.visible = true;
  p.accent_tone = "success";
  p.status_text = "Inserted";
  p.headline_text = "Dictation placed at your caret";
  p.detail_text = "Torvel keeps the result visible for a moment so you can confirm what was sent.";
  p.transcript_text = result;
  p.badge_text = "Placed";
  p.engine_text = engine;
  p.has_transcript = true;
  return p;
}

// The key is kept on purpose: it marks the transcript as already shown, so a later render in the
// same state does not bring it back.
void clear_result(OverlayState& state) {
  state.result_text.clear();
  state.result_shown_until.reset();
}

// Starts a failure message's display time once per message.
void arm_message_timer(OverlayState& state, const OverlayDictationState& dictation,
                       OverlayClock::duration display, OverlayClock::time_point now) {
  if (!dictation.last_transcript) return;
  // Repeated renders of one failure build the same key and leave the deadline alone, so the
  // message can run out. A new timestamp makes a new key and starts the time again.
  std::string key = dictation.state + "|" + dictation.last_transcript->timestamp_utc + "|" +
                    dictation.last_transcript->text;
  if (state.result_key != key) {
    state.result_key = std::move(key);
    state.result_shown_until = now + display;
  }
}

bool message_on_show(const OverlayState& state, OverlayClock::time_point now) {
  // No deadline means nothing is on show, and the message is already over at the exact moment of
  // the deadline.
  return state.result_shown_until && now < *state.result_shown_until;
}

}  // namespace

MascotPayload hidden_mascot_payload() {
  return MascotPayload{false, MascotState::Idle, false, "", "idle"};
}

std::string overlay_hotkey_text(const settings::HotkeyConfig& hotkey) {
  return platform::overlay_hotkey_text(hotkey.ctrl, hotkey.shift, hotkey.alt, hotkey.virtual_key);
}

std::string overlay_engine_name(const settings::AppSettings& settings) {
  const std::string_view engine = trim(settings.transcription_engine);
  // An empty or blank setting gets a general name, and an engine not listed below is shown as
  // written, without surrounding blanks.
  if (engine.empty()) return "Speech model";
  if (ascii_iequals(engine, "whisper")) return "Whisper";
  if (ascii_iequals(engine, "parakeet")) return "Parakeet";
  if (ascii_iequals(engine, "elvar") || ascii_iequals(engine, "el_var")) {
    return cloud_model_name(settings.default_model_path);
  }
  return std::string(engine);
}

// Levels are limited to 0 to 1 and rounded to steps of 0.05: 0.43 becomes 8.6, then 9, then 0.45.
// Small wobbles therefore compare equal in overlay_payload_eq. NaN and infinity count as no level
// and are not clamped.
std::optional<double> overlay_signal_level(std::optional<double> level) {
  if (!level || !std::isfinite(*level)) return std::nullopt;
  return std::round(std::clamp(*level, 0.0, 1.0) * 20.0) / 20.0;
}

OverlayPayload compose_overlay_payload(OverlayState& state, const settings::AppSettings& settings,
                                       const OverlayDictationState& dictation, bool warming,
                                       OverlayClock::time_point now) {
  const std::string engine = overlay_engine_name(settings);
  const std::string working = warming ? "LLM warming" : engine;
  const std::string pending(trim(dictation.pending_final_text));
  OverlayPayload base = base_payload(overlay_hotkey_text(settings.hotkey),
                                     overlay_signal_level(dictation.signal_level));

  // Available pending text goes before every state, even Listening, so the user can still place
  // it. Text made of blanks only was trimmed to nothing and does not count.
  if (!pending.empty() && dictation.pending_text_available) {
    clear_result(state);
    return pending_like(base, engine, pending, true, dictation.pending_reason);
  }
  const std::string& s = dictation.state;
  // This branch returns nothing itself; it only prepares the result that the rule at the end
  // shows.
  if (s == "Idle") {
    if (dictation.last_transcript && !dictation.pending_text_available) {
      std::string key =
          dictation.last_transcript->timestamp_utc + "|" + dictation.last_transcript->text;
      // A transcript is taken up once. The first render stores its text and drops the old
      // deadline; after the display time clear_result empties the text, and since the key still
      // matches, later renders stay idle.
      if (state.result_key != key) {
        state.result_key = std::move(key);
        state.result_text = dictation.last_transcript->text;
        state.result_shown_until.reset();
      }
    }
  } else if (s == "Error") {
    clear_result(state);
    return error_payload(base, engine, pending);
  } else if (s == "NoSpeech" || s == "NoMicrophone") {
    const bool no_speech = s == "NoSpeech";
    // The timer is armed before it is read, so the first render of a failure already shows its
    // message. The state may stay NoSpeech for longer than the display time; the pill then goes
    // back to idle.
    arm_message_timer(state, dictation, no_speech ? kNoSpeechDisplay : kNoMicrophoneDisplay, now);
    if (message_on_show(state, now)) {
      // In these states the transcript's text carries the cause. It is compared with two fixed
      // texts, and any other text leads to the general messages further down.
      const bool too_short = dictation.last_transcript &&
                             dictation.last_transcript->text == dictation::kTooShortToTranscribe;
      if (no_speech && too_short) {
        // The hotkey was let go before there was anything to hear: say how to hold it.
        const std::string how =
            settings.hotkey.mode == 1
                ? "Press " + base.hotkey_text + ", speak, then press it again when you are done."
                : "Hold " + base.hotkey_text + " while you speak, and let go when you are done.";
        return message_payload(base, engine, "No speech heard", "Try again", "Recording too short",
                               how);
      }
      const bool no_sound = dictation.last_transcript &&
                            dictation.last_transcript->text == dictation::kMicrophoneGaveNoSound;
      if (no_speech && no_sound) {
        // Not one frame came from the device: a suspended or muted source, not a quiet room.
        return message_payload(base, engine, "No sound from the microphone", "Mic silent",
                               "The microphone gave no sound",
                               "Check that the microphone is switched on and not muted or "
                               "suspended, and that the sound server (PulseAudio or PipeWire) "
                               "records from it, then try again.");
      }
      if (no_speech) {
        return message_payload(base, engine, "No speech heard", "Try again",
                               "Mic input looks silent",
                               "Torvel did not receive usable speech. Check that the sound server "
                               "(PulseAudio or PipeWire) is using the right microphone, then try "
                               "again.");
      }
      return message_payload(base, engine, "No microphone detected", "Mic needed",
                             "Connect or choose a microphone",
                             "Torvel could not find any input device. Connect a mic or pick one "
                             "in Settings, then try again.");
    }
    // The key survives this, so arm_message_timer does not start the same message again on the
    // next render.
    clear_result(state);
    return idle_payload(base, engine);
  } else if (s == "Listening") {
    // A new recording ends the display of the previous result at once.
    clear_result(state);
    return working_payload(base, "listening", "Listening", working, working, true);
  } else if (s == "FocusLost") {
    // Reached when the text is empty or not marked as available; otherwise the check at the top
    // has already returned.
    return pending_like(base, engine, pending, !pending.empty(), dictation.pending_reason);
  } else if (s == "Processing") {
    return working_payload(base, "processing", warming ? "Warming LLM" : "Transcribing", "Working",
                           working, false);
  } else if (s == "Detorveling") {
    return working_payload(base, "processing", "De-Torveling", "Working", "De-Torvel", false);
  }
  // The result rule.
  if (!state.result_text.empty()) {
    if (!state.result_shown_until) state.result_shown_until = now + kResultDisplay;
    if (now < *state.result_shown_until) return result_payload(base, engine, state.result_text);
  }
  clear_result(state);
  return idle_payload(base, engine);
}

MascotPayload build_mascot_payload(OverlayState& state, const OverlayPayload& payload,
                                   OverlayClock::time_point now) {
  MascotPayload mascot{state.mascot_enabled, MascotState::Idle, false, "", "idle"};
  // The flags are tested before the tone, so a payload that is listening or processing keeps that
  // face whatever its tone says.
  if (payload.is_listening) {
    mascot.state = MascotState::Listening;
    state.last_activity_at = now;
  } else if (payload.is_processing) {
    mascot.state = MascotState::Processing;
    state.last_activity_at = now;
  } else if (payload.accent_tone == "error") {
    mascot.state = MascotState::Error;
    state.last_activity_at = now;
  } else if (payload.accent_tone == "success") {
    mascot.state = MascotState::Success;
    state.last_activity_at = now;
  } else if (payload.accent_tone == "focusLost") {
    // Lost focus has no face of its own and borrows the Processing one; the "warning" bubble below
    // sets it apart.
    mascot.state = MascotState::Processing;
    state.last_activity_at = now;
  } else {
    // With the last activity at 100 s, the mascot is Idle at 144 s and Sleeping from 145 s on. A
    // time before the last activity counts as awake.
    const bool asleep =
        now >= state.last_activity_at && now - state.last_activity_at >= kMascotSleepAfter;
    mascot.state = asleep ? MascotState::Sleeping : MascotState::Idle;
  }
  // A hidden pill still decides the mascot's face, but gives it no bubble.
  if (!payload.visible) return mascot;

  auto bubble = [&mascot](std::string text, std::string tone) {
    mascot.bubble_visible = true;
    mascot.bubble_text = std::move(text);
    mascot.bubble_tone = std::move(tone);
  };
  const std::string& status = payload.status_text;
  if (payload.is_listening) {
    bubble("I'm listening", "listening");
  } else if (payload.accent_tone == "error") {
    // These comparisons rely on the exact status texts set by compose_overlay_payload; an unknown
    // one falls through to the general wording. A visible payload that matches no branch, such as
    // the always-visible "Idle" pill, leaves the bubble hidden.
    bubble(status == "No speech heard"                ? "I didn't catch that"
           : status == "No microphone detected"       ? "I can't hear you"
           : status == "No sound from the microphone" ? "I can't hear you"
                                                      : "That didn't land",
           "error");
  } else if (payload.accent_tone == "focusLost") {
    bubble("I lost the cursor", "warning");
  } else if (payload.is_processing) {
    bubble(status == "Recipe"         ? "Cooking that recipe"
           : status == "De-Torveling" ? "Cleaning it up"
           : status == "Warming LLM"  ? "Waking up the good words"
                                      : "Writing that up",
           "processing");
  } else if (payload.accent_tone == "success") {
    bubble(status == "Inserted"                ? "Pasted it in"
           : status == kDictionaryNoticeStatus ? "I learned that one"
                                               : "Done",
           "success");
  }
  return mascot;
}

bool overlay_payload_eq(const OverlayPayload& a, const OverlayPayload& b) {
  // A missing level and a level of 0 are different. A field left out of this comparison would let
  // render_overlay skip a hidden payload that differs only in that field.
  const bool levels_equal = a.signal_level.has_value() == b.signal_level.has_value() &&
                            (!a.signal_level || *a.signal_level == *b.signal_level);
  return a.visible == b.visible && a.has_transcript == b.has_transcript &&
         a.is_listening == b.is_listening && a.is_processing == b.is_processing &&
         a.is_action_bar_visible == b.is_action_bar_visible && a.accent_tone == b.accent_tone &&
         a.status_text == b.status_text && a.headline_text == b.headline_text &&
         a.detail_text == b.detail_text && a.transcript_text == b.transcript_text &&
         a.badge_text == b.badge_text && a.engine_text == b.engine_text &&
         a.hotkey_text == b.hotkey_text && levels_equal && a.appearance == b.appearance &&
         a.position == b.position;
}

shell::Size overlay_size_for_state(const OverlayPayload& payload) {
  // The order of these tests decides the size. A dictionary notice stays low even if it carries a
  // transcript, and a transcript or action bar gets the tall window even in Minimal appearance.
  if (is_dictionary_notice(payload)) return {520, 82};
  if (payload.has_transcript || payload.is_action_bar_visible) return {540, 270};
  const bool minimal = payload.appearance == settings::OverlayAppearance::Minimal;
  // Minimal keeps even messages with a headline at 340 by 72. "Recipe" is left out, so a recipe
  // with texts gets 500 by 178 although it may be processing.
  if (payload.status_text != "Recipe" &&
      (minimal || payload.is_listening || payload.is_processing)) {
    return {340, 72};
  }
  if (!payload.headline_text.empty() || !payload.detail_text.empty()) return {500, 178};
  return minimal ? shell::Size{112, 52} : shell::Size{340, 72};
}

// Asks overlay_size_for_state with a sample payload instead of repeating the numbers, so a change
// there carries over.
shell::Size listening_overlay_size() {
  OverlayPayload listening;
  listening.visible = listening.is_listening = true;
  listening.status_text = "Listening";
  return overlay_size_for_state(listening);
}

}  // namespace torvel::app
