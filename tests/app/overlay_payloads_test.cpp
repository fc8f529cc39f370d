/*
 * Checks what the overlay says and how large it is for a given dictation state. Dictation states,
 * settings and the LLM warming flag go into compose_overlay_payload, and such a payload in turn
 * decides the mascot's mood and bubble and the window size. An OverlayState carries memory between
 * calls: which result was already shown, since when, and when there was last activity. The
 * table-driven tests therefore take a fresh OverlayState for each row, while the timing tests
 * reuse one and depend on the order of their calls. Times are passed in as offsets from a start
 * point, so nothing has to wait.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/dictation_wiring.h"
#include "app/overlay_payloads.h"

namespace torvel::app {
namespace {

using namespace std::chrono_literals;
using ipc::MascotState;
using ipc::OverlayPayload;
using settings::AppSettings;

OverlayDictationState in_state(std::string state) {
  OverlayDictationState dictation;
  dictation.state = std::move(state);
  return dictation;
}

// The stamp tells one result from the next: the same stamp is not shown again once its time is
// over. For the failure states the text holds the failure's message instead of dictated words.
OverlayDictationState with_transcript(std::string state, std::string stamp, std::string text) {
  auto dictation = in_state(std::move(state));
  dictation.last_transcript = OverlayTranscript{std::move(stamp), std::move(text)};
  return dictation;
}

// Modifiers come before the key, Ctrl ahead of Shift. A key that is itself a modifier already
// listed is not repeated: Ctrl with 0x11 gives just Ctrl. A key without a name falls back to its
// code in hexadecimal, as in VK 2D.
TEST(OverlayTexts, HotkeyText) {
  struct Case {
    bool ctrl, shift, alt;
    int vk;
    const char* text;
  } cases[] = {
      {true, false, false, 0x5B, "Ctrl + Super"},
      {true, false, false, 0x11, "Ctrl"},
      {true, true, false, 0x2D, "Ctrl + Shift + VK 2D"},
      {false, false, false, 0x7B, "F12"},
      {false, false, true, 0x41, "Alt + A"},
      {false, true, false, 0x10, "Shift"},
  };
  for (const auto& c : cases) {
    settings::HotkeyConfig hotkey;
    hotkey.ctrl = c.ctrl, hotkey.shift = c.shift, hotkey.alt = c.alt, hotkey.virtual_key = c.vk;
    EXPECT_EQ(overlay_hotkey_text(hotkey), c.text);
  }
}

// The engine's name is trimmed and matched without regard to case, and one that is not recognised
// is shown as written. For elvar the model path adds words: in " elvar:fast-v2_beta " the spaces
// and the prefix go, hyphens and underscores separate words, and each word gets a capital, giving
// Elvar Fast V2 Beta. A path of separators alone adds nothing. Capitals go beyond ASCII, so ß
// grows to SS.
TEST(OverlayTexts, EngineName) {
  struct Case {
    const char* engine;
    const char* model_path;
    const char* name;
  } cases[] = {
      {"  Whisper ", "", "Whisper"},
      {"parakeet", "", "Parakeet"},
      {"", "", "Speech model"},
      {"   ", "", "Speech model"},
      {"ELVAR", "elvar:", "Elvar"},
      {"elvar", "fast", "Elvar Fast"},
      {"el_var", "elvar:best", "Elvar Best"},
      {"elvar", " elvar:fast-v2_beta ", "Elvar Fast V2 Beta"},
      {"elvar", "elvar:--__", "Elvar"},
      {"elvar", "élan-ßig", "Elvar Élan SSig"},
      {" custom ", "", "custom"},
  };
  for (const auto& c : cases) {
    AppSettings settings;
    settings.transcription_engine = c.engine;
    settings.default_model_path = c.model_path;
    EXPECT_EQ(overlay_engine_name(settings), c.name) << c.engine << " " << c.model_path;
  }
}

// Levels are clamped to the range 0 to 1 and rounded to steps of 0.05. 0.025 is half a step and
// goes up to 0.05, while 0.024 goes down to 0. A value that is not finite becomes no level at all.
TEST(OverlayTexts, SignalLevelSteps) {
  const std::pair<std::optional<double>, std::optional<double>> cases[] = {
      {0.024, 0.0},
      {0.025, 0.05},
      {1.7, 1.0},
      {-0.2, 0.0},
      {0.35, 0.35},
      {std::nullopt, std::nullopt},
      {std::nan(""), std::nullopt},
      {INFINITY, std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(overlay_signal_level(in), out);
  }
}

// Filled by position, so the five flags at the end must keep this order in each row of the table.
struct ComposeCase {
  const char* name;
  OverlayDictationState dictation;
  bool warming;
  const char* tone;
  const char* status;
  const char* badge;
  const char* engine;
  const char* transcript;
  bool visible, has_transcript, listening, processing, action_bar;
};

// The rows pin down which input wins. Available pending text goes before the state, so Processing
// turns into a focusLost card; text that is blank after trimming does not count. Warming changes
// the badge while listening and the status while processing, but clean-up ignores it. NoSpeech
// without a transcript has no message to show and stays hidden.
TEST(ComposeOverlayPayload, EveryState) {
  auto pending = in_state("Processing");
  pending.pending_final_text = "  hello there ";
  pending.pending_text_available = true;
  auto blank_pending = in_state("Listening");
  blank_pending.pending_final_text = "   ";
  blank_pending.pending_text_available = true;
  // Here pending_text_available is not set: the text alone brings the transcript and the action
  // bar, while the error tone and status stay.
  auto error_with_text = in_state("Error");
  error_with_text.pending_final_text = "kept";
  auto focus_with_text = in_state("FocusLost");
  focus_with_text.pending_final_text = "kept";
  const ComposeCase cases[] = {
      {"pending", pending, false, "focusLost", "Ready to place", "Action needed", "Parakeet",
       "hello there", true, true, false, false, true},
      {"blank pending is no pending", blank_pending, false, "listening", "Listening", "Parakeet",
       "Parakeet", "", true, false, true, false, false},
      {"focus lost", in_state("FocusLost"), false, "focusLost", "Ready to place", "Action needed",
       "Parakeet", "", true, false, false, false, true},
      {"focus lost with text", focus_with_text, false, "focusLost", "Ready to place",
       "Action needed", "Parakeet", "kept", true, true, false, false, true},
      {"error", in_state("Error"), false, "error", "Could not finish", "Problem", "Parakeet", "",
       true, false, false, false, false},
      {"error with text", error_with_text, false, "error", "Could not finish", "Problem",
       "Parakeet", "kept", true, true, false, false, true},
      {"no speech", with_transcript("NoSpeech", "unix-ms:5", "silence"), false, "error",
       "No speech heard", "Try again", "Parakeet", "", true, false, false, false, false},
      {"no speech without transcript", in_state("NoSpeech"), false, "listening", "Ready", "Idle",
       "Parakeet", "", false, false, false, false, false},
      {"no microphone", with_transcript("NoMicrophone", "unix-ms:5", "none"), false, "error",
       "No microphone detected", "Mic needed", "Parakeet", "", true, false, false, false, false},
      {"listening", in_state("Listening"), false, "listening", "Listening", "Parakeet", "Parakeet",
       "", true, false, true, false, false},
      {"listening warming", in_state("Listening"), true, "listening", "Listening", "LLM warming",
       "LLM warming", "", true, false, true, false, false},
      {"processing", in_state("Processing"), false, "processing", "Transcribing", "Working",
       "Parakeet", "", true, false, false, true, false},
      {"processing warming", in_state("Processing"), true, "processing", "Warming LLM", "Working",
       "LLM warming", "", true, false, false, true, false},
      {"clean-up", in_state("Detorveling"), true, "processing", "De-Torveling", "Working",
       "De-Torvel", "", true, false, false, true, false},
      {"result", with_transcript("Idle", "unix-ms:9", "done text"), false, "success", "Inserted",
       "Placed", "Parakeet", "done text", true, true, false, false, false},
      {"empty result shows nothing", with_transcript("Idle", "unix-ms:9", ""), false, "listening",
       "Ready", "Idle", "Parakeet", "", false, false, false, false, false},
      {"idle", in_state("Idle"), false, "listening", "Ready", "Idle", "Parakeet", "", false, false,
       false, false, false},
      {"setup required", in_state("SetupRequired"), false, "listening", "Ready", "Idle", "Parakeet",
       "", false, false, false, false, false},
  };
  const AppSettings settings;
  for (const auto& c : cases) {
    // A shared state would remember results from earlier rows, and a success still within its time
    // could show up in a later row such as SetupRequired.
    OverlayState state;
    const auto p = compose_overlay_payload(state, settings, c.dictation, c.warming);
    EXPECT_EQ(p.accent_tone, c.tone) << c.name;
    EXPECT_EQ(p.status_text, c.status) << c.name;
    EXPECT_EQ(p.badge_text, c.badge) << c.name;
    EXPECT_EQ(p.engine_text, c.engine) << c.name;
    EXPECT_EQ(p.transcript_text, c.transcript) << c.name;
    EXPECT_EQ(p.visible, c.visible) << c.name;
    EXPECT_EQ(p.has_transcript, c.has_transcript) << c.name;
    EXPECT_EQ(p.is_listening, c.listening) << c.name;
    EXPECT_EQ(p.is_processing, c.processing) << c.name;
    EXPECT_EQ(p.is_action_bar_visible, c.action_bar) << c.name;
    EXPECT_EQ(p.hotkey_text, "Ctrl + Super") << c.name;
  }
}

// A password whose typing stopped (or was refused) stays pending as dots, and the pill says why
// in place of the usual words; an ordinary pending text, or a password without a known reason,
// keeps them.
TEST(ComposeOverlayPayload, APendingPasswordSaysWhyItsTypingStopped) {
  const std::string stopped = "Torvel stopped typing the password because the focus moved.";
  struct Case {
    const char* name;
    std::string pending;
    std::optional<std::string> insertion_error;
    const char* headline;
    std::string detail;
  };
  const std::string usual =
      "Your dictated text is ready. Insert it, copy it, or dismiss it from here.";
  const Case cases[] = {
      {"password stopped", std::string(dictation::kHiddenDictationText), stopped,
       "Password typing stopped", stopped},
      {"password without a reason", std::string(dictation::kHiddenDictationText), std::nullopt,
       "Target focus moved", usual},
      {"ordinary text", "hello there", "The window you dictated into has closed.",
       "Target focus moved", usual},
  };
  const AppSettings settings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a controller snapshot and goes through overlay_dictation_state, so the reason
    // has to survive that step on its way to the payload.
    dictation::ControllerSnapshot snapshot = dictation::pending_controller_state(c.pending, {}, {});
    ipc::DictationDebugSnapshot debug;
    // The three flags are the same in each case; the error is what differs. The ordinary text
    // carries one as well, which shows that an error alone does not change the words.
    debug.insertion = ipc::DictationDebugInsertion{true, false, true, c.insertion_error};
    snapshot.last_debug = debug;
    OverlayState state;
    const auto p =
        compose_overlay_payload(state, settings, overlay_dictation_state(snapshot), false);
    EXPECT_EQ(p.headline_text, c.headline);
    EXPECT_EQ(p.detail_text, c.detail);
    EXPECT_EQ(p.transcript_text, c.pending);
    EXPECT_TRUE(p.is_action_bar_visible);
  }
}

TEST(ComposeOverlayPayload, HeadlinesAndDetails) {
  const AppSettings settings;
  OverlayState state;
  // The default settings supply both the key names and the hold mode in the headline.
  auto idle = compose_overlay_payload(state, settings, in_state("Idle"), false);
  EXPECT_EQ(idle.headline_text, "Hold Ctrl + Super to talk");
  EXPECT_EQ(idle.detail_text, "Torvel stays tucked near the bottom edge while dictation is idle.");
  auto error = compose_overlay_payload(state, settings, in_state("Error"), false);
  EXPECT_EQ(error.detail_text,
            "Try again in a moment. Torvel kept the popover open so the failure is visible.");
  auto listening = compose_overlay_payload(state, settings, in_state("Listening"), false);
  EXPECT_EQ(listening.headline_text, "");
  EXPECT_EQ(listening.detail_text, "");
  // build_overlay_payload works without settings, so its engine text is Speech model where the
  // composed payload has Parakeet.
  EXPECT_TRUE(overlay_payload_eq(build_overlay_payload(), idle) == false);  // engine differs
  EXPECT_EQ(build_overlay_payload().engine_text, "Speech model");
}

// A recording let go too soon, a silent microphone and one that gave no sound at all have
// different causes and different remedies; none names another system's sound settings.
TEST(ComposeOverlayPayload, NoSpeechSaysWhatHappenedAndWhatToDo) {
  struct Case {
    const char* message;
    // 0 is hold to talk and 1 is press to start and stop. In the table it changes the advice for a
    // recording that was too short.
    int mode;
    const char* headline;
    const char* detail;
    const char* status = "No speech heard";
  };
  const Case cases[] = {
      {"Captured audio was too short to transcribe.", 0, "Recording too short",
       "Hold Ctrl + Super while you speak, and let go when you are done."},
      {"Captured audio was too short to transcribe.", 1, "Recording too short",
       "Press Ctrl + Super, speak, then press it again when you are done."},
      {"No speech was recognised.", 0, "Mic input looks silent",
       "Torvel did not receive usable speech. Check that the sound server (PulseAudio or "
       "PipeWire) is using the right microphone, then try again."},
      {"No speech was heard in the recording.", 0, "Mic input looks silent",
       "Torvel did not receive usable speech. Check that the sound server (PulseAudio or "
       "PipeWire) is using the right microphone, then try again."},
      {"The microphone gave no sound.", 0, "The microphone gave no sound",
       "Check that the microphone is switched on and not muted or suspended, and that the sound "
       "server (PulseAudio or PipeWire) records from it, then try again.",
       "No sound from the microphone"},
  };
  for (const auto& c : cases) {
    AppSettings settings;
    settings.hotkey.mode = c.mode;
    OverlayState state;
    // The message travels as the transcript's text and picks the headline, detail and status, so
    // rewording a message where it is produced can change the advice shown here.
    const auto p = compose_overlay_payload(
        state, settings, with_transcript("NoSpeech", "unix-ms:5", c.message), false);
    EXPECT_EQ(p.status_text, c.status) << c.message;
    EXPECT_EQ(p.headline_text, c.headline) << c.message;
    EXPECT_EQ(p.detail_text, c.detail) << c.message;
    EXPECT_EQ(p.detail_text.find("Windows"), std::string::npos);
  }
}

// The display time runs from the first call that sees a stamp and lasts 2600 ms, end excluded. The
// calls share one state until fresh is made, so the steps cannot be reordered.
TEST(ComposeOverlayPayload, ResultShowsOnceForItsDisplayTime) {
  const AppSettings settings;
  OverlayState state;
  const auto t0 = OverlayClock::now();
  const auto done = with_transcript("Idle", "unix-ms:1", "hello");
  EXPECT_EQ(compose_overlay_payload(state, settings, done, false, t0).status_text, "Inserted");
  EXPECT_EQ(compose_overlay_payload(state, settings, done, false, t0 + 2500ms).status_text,
            "Inserted");
  // Processing leaves a running result alone; it shows again on return within its time.
  EXPECT_EQ(compose_overlay_payload(state, settings, in_state("Processing"), false, t0 + 2550ms)
                .status_text,
            "Transcribing");
  // Counted from t0 there are 10 ms left here; the return from Processing has not started the time
  // again.
  EXPECT_EQ(compose_overlay_payload(state, settings, done, false, t0 + 2590ms).status_text,
            "Inserted");
  EXPECT_FALSE(compose_overlay_payload(state, settings, done, false, t0 + 2600ms).visible);
  // The stamp is remembered after its time is over, so the same transcript on a later poll does
  // not bring the pill back.
  EXPECT_FALSE(compose_overlay_payload(state, settings, done, false, t0 + 9s).visible);
  // A new transcript is a new result.
  const auto next = with_transcript("Idle", "unix-ms:2", "hello");
  // The text is the same as before, so it is the stamp that makes this a new result, timed from t0
  // + 10s.
  EXPECT_TRUE(compose_overlay_payload(state, settings, next, false, t0 + 10s).visible);
  // Listening ends it at once.
  compose_overlay_payload(state, settings, in_state("Listening"), false, t0 + 10100ms);
  // Just 200 ms of its 2600 have passed, so without the Listening call this result would still be
  // visible.
  EXPECT_FALSE(compose_overlay_payload(state, settings, next, false, t0 + 10200ms).visible);
  // While it shows, "SetupRequired" shows the result too.
  OverlayState fresh;
  // A new state is needed because the old one has already used up the stamp in next.
  compose_overlay_payload(fresh, settings, next, false, t0);
  // This input has no transcript; the result comes from what the previous call stored.
  EXPECT_EQ(compose_overlay_payload(fresh, settings, in_state("SetupRequired"), false, t0 + 1s)
                .status_text,
            "Inserted");
}

TEST(ComposeOverlayPayload, FailureMessagesShowForTheirOwnTimes) {
  const AppSettings settings;
  const auto t0 = OverlayClock::now();
  struct Case {
    const char* state;
    OverlayClock::duration shown;
  } cases[] = {{"NoSpeech", 2600ms}, {"NoMicrophone", 3200ms}};
  for (const auto& c : cases) {
    // Both rows use the stamp unix-ms:3, so each needs its own state for the message to count as
    // new.
    OverlayState state;
    const auto failed = with_transcript(c.state, "unix-ms:3", "why");
    EXPECT_TRUE(compose_overlay_payload(state, settings, failed, false, t0).visible);
    EXPECT_TRUE(
        compose_overlay_payload(state, settings, failed, false, t0 + c.shown - 1ms).visible);
    EXPECT_FALSE(compose_overlay_payload(state, settings, failed, false, t0 + c.shown).visible);
    // The same message is not shown again on later polls.
    EXPECT_FALSE(compose_overlay_payload(state, settings, failed, false, t0 + 20s).visible);
  }
}

// The tone and flags give the mood, and the status text picks the bubble's words within it:
// Recipe, De-Torveling and Warming LLM are all Processing but say different things. Focus lost
// counts as Processing, with its tone turned into warning. A hidden payload keeps its mood yet
// loses its bubble, and the bubble's tone goes back to idle.
TEST(MascotPayload, MoodAndBubble) {
  struct Case {
    const char* name;
    OverlayPayload overlay;
    MascotState state;
    const char* bubble;
    const char* tone;
  };
  auto payload = [](bool visible, const char* tone, const char* status, bool listening,
                    bool processing) {
    OverlayPayload p;
    p.visible = visible, p.accent_tone = tone, p.status_text = status;
    p.is_listening = listening, p.is_processing = processing;
    return p;
  };
  const Case cases[] = {
      {"listening", payload(true, "listening", "Listening", true, false), MascotState::Listening,
       "I'm listening", "listening"},
      {"no speech", payload(true, "error", "No speech heard", false, false), MascotState::Error,
       "I didn't catch that", "error"},
      {"no mic", payload(true, "error", "No microphone detected", false, false), MascotState::Error,
       "I can't hear you", "error"},
      {"error", payload(true, "error", "Could not finish", false, false), MascotState::Error,
       "That didn't land", "error"},
      {"focus lost", payload(true, "focusLost", "Ready to place", false, false),
       MascotState::Processing, "I lost the cursor", "warning"},
      {"recipe", payload(true, "processing", "Recipe", false, true), MascotState::Processing,
       "Cooking that recipe", "processing"},
      {"clean-up", payload(true, "processing", "De-Torveling", false, true),
       MascotState::Processing, "Cleaning it up", "processing"},
      {"warming", payload(true, "processing", "Warming LLM", false, true), MascotState::Processing,
       "Waking up the good words", "processing"},
      {"transcribing", payload(true, "processing", "Transcribing", false, true),
       MascotState::Processing, "Writing that up", "processing"},
      {"inserted", payload(true, "success", "Inserted", false, false), MascotState::Success,
       "Pasted it in", "success"},
      {"notice", payload(true, "success", "Dictionary updated", false, false), MascotState::Success,
       "I learned that one", "success"},
      {"other success", payload(true, "success", "Saved", false, false), MascotState::Success,
       "Done", "success"},
      {"idle pill", payload(true, "idle", "Idle", false, false), MascotState::Idle, "", "idle"},
      {"hidden error", payload(false, "error", "Could not finish", false, false),
       MascotState::Error, "", "idle"},
  };
  for (const auto& c : cases) {
    OverlayState state;
    // Needed for the visible check below: with the mascot turned off the payload is hidden
    // whatever its mood.
    state.mascot_enabled = true;
    const auto mascot = build_mascot_payload(state, c.overlay);
    EXPECT_TRUE(mascot.visible) << c.name;
    EXPECT_EQ(mascot.state, c.state) << c.name;
    // The bubble shows exactly when it has words. The std::string makes this a comparison of text,
    // not of pointers.
    EXPECT_EQ(mascot.bubble_visible, std::string(c.bubble) != "") << c.name;
    EXPECT_EQ(mascot.bubble_text, c.bubble) << c.name;
    EXPECT_EQ(mascot.bubble_tone, c.tone) << c.name;
  }
}

// Quiet is measured from last_activity_at and turns into sleep at 45 s, limit included. A
// listening payload moves that time forward, so these calls depend on their order too.
TEST(MascotPayload, SleepsAfterQuietAndWakesOnActivity) {
  OverlayState state;
  const auto t0 = OverlayClock::now();
  state.last_activity_at = t0;
  const auto idle = build_overlay_payload();
  EXPECT_EQ(build_mascot_payload(state, idle, t0 + 44s).state, MascotState::Idle);
  EXPECT_EQ(build_mascot_payload(state, idle, t0 + 45s).state, MascotState::Sleeping);
  // Activity time in the future counts as awake.
  EXPECT_EQ(build_mascot_payload(state, idle, t0 - 1s).state, MascotState::Idle);
  OverlayPayload listening;
  listening.visible = listening.is_listening = true;
  EXPECT_EQ(build_mascot_payload(state, listening, t0 + 50s).state, MascotState::Listening);
  // One second after the listening call, though 51 s after t0: Idle shows that the call recorded
  // new activity.
  EXPECT_EQ(build_mascot_payload(state, idle, t0 + 51s).state, MascotState::Idle);
  // Turned off, the mascot is hidden but its mood is still worked out.
  EXPECT_FALSE(build_mascot_payload(state, idle, t0 + 200s).visible);
  EXPECT_EQ(build_mascot_payload(state, idle, t0 + 200s).state, MascotState::Sleeping);
}

// NaN is not equal to itself, so a payload with such a level counts as changed even against its
// own copy. overlay_signal_level keeps NaN out by turning it into no level.
TEST(OverlayPayloadEq, NaNLevelsAreNeverEqual) {
  OverlayPayload a = build_overlay_payload();
  OverlayPayload b = a;
  EXPECT_TRUE(overlay_payload_eq(a, b));
  a.signal_level = std::nan("");
  b.signal_level = std::nan("");
  EXPECT_FALSE(overlay_payload_eq(a, b));
  b.signal_level.reset();
  EXPECT_FALSE(overlay_payload_eq(a, b));
  // Both levels are made equal again so that the position is the one difference left.
  a.signal_level = 0.5;
  b.signal_level = 0.5;
  b.position = settings::OverlayPosition::TopLeft;
  EXPECT_FALSE(overlay_payload_eq(a, b));
}

// A card with text or an action bar takes 540 by 270 in either appearance. Failures without text
// take 500 by 178 in Full and shrink to the 340 by 72 pill in Minimal. Listening and processing
// payloads from the composer are pills.
TEST(OverlaySize, EachKindOfPayload) {
  using settings::OverlayAppearance;
  const AppSettings settings;
  struct Case {
    const char* name;
    OverlayDictationState dictation;
    OverlayAppearance appearance;
    shell::Size size;
  };
  auto pending = in_state("Idle");
  pending.pending_final_text = "text";
  pending.pending_text_available = true;
  // pending_text_available stays unset here as well; the text alone is enough for the large card,
  // even in Minimal.
  auto error_pending = in_state("Error");
  error_pending.pending_final_text = "text";
  const Case cases[] = {
      {"pending", pending, OverlayAppearance::Full, {540, 270}},
      {"focus lost", in_state("FocusLost"), OverlayAppearance::Minimal, {540, 270}},
      {"result", with_transcript("Idle", "unix-ms:1", "x"), OverlayAppearance::Full, {540, 270}},
      {"listening", in_state("Listening"), OverlayAppearance::Full, {340, 72}},
      {"processing", in_state("Processing"), OverlayAppearance::Full, {340, 72}},
      {"clean-up", in_state("Detorveling"), OverlayAppearance::Full, {340, 72}},
      {"no speech full",
       with_transcript("NoSpeech", "u", "m"),
       OverlayAppearance::Full,
       {500, 178}},
      {"no speech minimal",
       with_transcript("NoSpeech", "u", "m"),
       OverlayAppearance::Minimal,
       {340, 72}},
      {"no mic full",
       with_transcript("NoMicrophone", "u", "m"),
       OverlayAppearance::Full,
       {500, 178}},
      {"error full", in_state("Error"), OverlayAppearance::Full, {500, 178}},
      {"error minimal", in_state("Error"), OverlayAppearance::Minimal, {340, 72}},
      {"error with text", error_pending, OverlayAppearance::Minimal, {540, 270}},
  };
  for (const auto& c : cases) {
    OverlayState state;
    auto p = compose_overlay_payload(state, settings, c.dictation, false);
    p.appearance = c.appearance;
    EXPECT_EQ(overlay_size_for_state(p), c.size) << c.name;
  }
  OverlayPayload notice;
  notice.visible = true, notice.accent_tone = "success", notice.status_text = "Dictionary updated";
  notice.headline_text = "learned";
  // A success without a transcript is a notice and gets its own size, where the inserted result
  // above took 540 by 270.
  EXPECT_EQ(overlay_size_for_state(notice), (shell::Size{520, 82}));
  // The always-visible idle pill has no texts.
  OverlayPayload idle_pill;
  idle_pill.visible = true, idle_pill.accent_tone = "idle", idle_pill.status_text = "Idle";
  EXPECT_EQ(overlay_size_for_state(idle_pill), (shell::Size{340, 72}));
  idle_pill.appearance = OverlayAppearance::Minimal;
  EXPECT_EQ(overlay_size_for_state(idle_pill), (shell::Size{340, 72}));
  // A recipe's processing pill keeps its texts.
  OverlayPayload recipe;
  recipe.visible = recipe.is_processing = true, recipe.status_text = "Recipe";
  recipe.headline_text = "Running";
  EXPECT_EQ(overlay_size_for_state(recipe), (shell::Size{500, 178}));
  // The headline is what asks for the card: without it the same payload falls back to the plain
  // pill.
  recipe.headline_text.clear();
  EXPECT_EQ(overlay_size_for_state(recipe), (shell::Size{340, 72}));
  // Unlike the idle pill, a processing pill without a headline does get smaller in Minimal.
  recipe.appearance = OverlayAppearance::Minimal;
  EXPECT_EQ(overlay_size_for_state(recipe), (shell::Size{112, 52}));
}

}  // namespace
}  // namespace torvel::app
