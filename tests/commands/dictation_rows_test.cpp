// The dictation rows of the command table over a dictation state with fake desktop services.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/command_harness.h"
#include "commands/dictation_ports.h"
#include "commands/setup_snapshot.h"
#include "core/json/value.h"
#include "dictation/controller_loop.h"
#include "dictation/dictation_context.h"
#include "dictation/keyboard_hook.h"
#include "dictation/overlay_state.h"
#include "fixtures/temp_data_folder.h"
#include "platform/fake/dictation_fakes.h"

namespace torvel::commands {
namespace {

struct DictationRows {
  testing::TempDataFolder folder;
  std::shared_ptr<dictation::DictationContext> dictation =
      std::make_shared<dictation::DictationContext>();
  std::vector<std::string> sounds;
  std::unique_ptr<testing::CommandHarness> harness;

  DictationRows() {
    auto& ports = dictation->ports;
    ports.play_sound = [this](std::string_view name) { sounds.emplace_back(name); };
    ports.dictation_started = [](std::string) {};
    ports.track_dictation_outcome = [](const dictation::FullSnapshot&, bool) {};
    ports.restore_system_audio = []() -> Result<void> { return {}; };
    CommandServices services;
    services.dictation = dictation;
    auto coordinator = dictation->coordinator;
    services.controller_snapshot = [coordinator] {
      return dictation::controller_snapshot(*coordinator);
    };
    harness = std::make_unique<testing::CommandHarness>(std::move(services));
  }

  std::string state_of(const testing::Answer& answer) {
    auto parsed = json::parse(answer.text);
    if (!parsed) return "<not JSON>";
    return parsed->find("controller")->find("state")->as_string();
  }
};

TEST(DictationRowsTest, PendingTextCommandsAnswerTheSnapshotAndTellThePages) {
  DictationRows rows;
  (void)dictation::set_controller_state(
      *rows.dictation->coordinator,
      dictation::pending_controller_state("Hi.", dictation::message_transcript("Hi."), {}));
  auto answer = rows.harness->call("discard_pending");
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << answer->text;
  // Idle again; the snapshot shows it as SetupRequired since no speech model is installed here.
  EXPECT_EQ(rows.state_of(*answer), "SetupRequired");
  EXPECT_EQ(dictation::controller_snapshot(*rows.dictation->coordinator).state, "Idle");
  bool setup_event = false;
  for (const auto& event : rows.harness->events()) {
    if (event.name == "setup-changed-event") setup_event = true;
  }
  EXPECT_TRUE(setup_event);
}

TEST(DictationRowsTest, StopWithoutARecordingAndTheRefusalsKeepTheirTexts) {
  DictationRows rows;
  auto stopped = rows.harness->call("stop_dictation", R"({"commit":false})");
  ASSERT_TRUE(stopped && stopped->ok) << (stopped ? stopped->text : "");
  EXPECT_EQ(rows.state_of(*stopped), "NoSpeech");
  EXPECT_EQ(rows.sounds, (std::vector<std::string>{"dictation-stop.wav", "Notification.wav"}));

  auto retry = rows.harness->call("retry_last_dictation");
  ASSERT_TRUE(retry);
  EXPECT_FALSE(retry->ok);
  EXPECT_EQ(retry->text, "There's no recent dictation to retry.");

  auto cancel = rows.harness->call("cancel_instruction_recording");
  ASSERT_TRUE(cancel && cancel->ok);
  EXPECT_EQ(cancel->text, "null");
}

TEST(DictationRowsTest, WithoutTheDictationStateTheCommandsWaitForTheManagers) {
  testing::TempDataFolder folder;
  testing::CommandHarness harness;
  for (const char* name : {"discard_pending", "start_dictation", "start_instruction_recording"}) {
    auto answer = harness.call(name);
    ASSERT_TRUE(answer) << name;
    EXPECT_FALSE(answer->ok) << name;
    EXPECT_EQ(answer->text, state_not_managed_text("managers", name));
  }
}

// The picker's spoken instruction through the command table: start and cancel fill and empty the
// one recording slot that finish takes the recording from; the recording reaches the speech
// model and its trimmed transcript is the answer.
TEST(DictationRowsTest, SpokenInstructionsRecordIntoOneSlotThatFinishTranscribes) {
  DictationRows rows;
  struct Microphone {
    int started = 0;
    int finished = 0;
    int released = 0;
  };
  auto microphone = std::make_shared<Microphone>();
  std::vector<std::size_t> transcribed;
  auto& ports = rows.dictation->ports;
  ports.start_microphone =
      [microphone](const std::string&) -> Result<dictation::MicrophoneSession> {
    ++microphone->started;
    dictation::MicrophoneSession session;
    session.finish = [microphone] {
      ++microphone->finished;
      return transcription::RecordedAudio{std::vector<float>(8000, 0.2F), 16000};
    };
    session.release = [microphone] { ++microphone->released; };
    return session;
  };
  ports.load_dictation_settings = [] {
    return Result<transcription::DictationSettings>(
        transcription::DictationSettings{settings::default_app_settings(), "model"});
  };
  ports.transcribe_audio =
      [&transcribed](
          const transcription::RecordedAudio& audio,
          const transcription::DictationSettings&) -> Result<transcription::TranscriptionOutput> {
    transcribed.push_back(audio.samples.size());
    return transcription::TranscriptionOutput{"  make it formal \n", "test"};
  };

  struct Step {
    std::string command;
    bool ok;
    std::string answer;
    int started, finished, released;
  };
  const std::vector<Step> steps = {
      {"finish_instruction_recording", false, "No instruction is being recorded.", 0, 0, 0},
      {"start_instruction_recording", true, "null", 1, 0, 0},
      // A second start stops the first recording and keeps only the new one.
      {"start_instruction_recording", true, "null", 2, 0, 1},
      {"finish_instruction_recording", true, "\"make it formal\"", 2, 1, 1},
      {"finish_instruction_recording", false, "No instruction is being recorded.", 2, 1, 1},
      {"start_instruction_recording", true, "null", 3, 1, 1},
      {"cancel_instruction_recording", true, "null", 3, 1, 2},
      {"cancel_instruction_recording", true, "null", 3, 1, 2},
      {"finish_instruction_recording", false, "No instruction is being recorded.", 3, 1, 2},
  };
  for (const auto& step : steps) {
    auto answer = rows.harness->call(step.command);
    ASSERT_TRUE(answer) << step.command;
    EXPECT_EQ(answer->ok, step.ok) << step.command << " " << answer->text;
    EXPECT_EQ(answer->text, step.answer) << step.command;
    EXPECT_EQ(microphone->started, step.started) << step.command;
    EXPECT_EQ(microphone->finished, step.finished) << step.command;
    EXPECT_EQ(microphone->released, step.released) << step.command;
  }
  // The recorded half second reached the speech model once, past the silence trim.
  EXPECT_EQ(transcribed, std::vector<std::size_t>{8000});
  // Recording an instruction leaves the dictation alone.
  EXPECT_EQ(dictation::controller_snapshot(*rows.dictation->coordinator).state, "Idle");
  EXPECT_TRUE(rows.sounds.empty());
}

TEST(DictationRowsTest, TheWarmingFlagReachesTheDesktopOverlay) {
  std::vector<bool> drawn;
  auto desktop = std::make_shared<DesktopServices>();
  desktop->render_overlay = [&drawn](const ipc::ControllerSnapshot&, bool warming) {
    drawn.push_back(warming);
  };
  CommandServices services;
  services.desktop = desktop;
  CommandContext commands(services);

  dictation::DictationContext context;
  {
    auto copy = context.runtime_settings->lock();
    (*copy)->ai_post_processing.enabled = true;
    (*copy)->ai_post_processing.provider = "local";
  }
  context.ports.local_model_id = [](std::string_view) { return std::string("tiny"); };
  std::string state = "warming";
  context.ports.llm_runtime_status = [&state] {
    return std::optional<dictation::LlmRuntimeStatus>(
        dictation::LlmRuntimeStatus{state, "local-helper", "tiny"});
  };
  bind_command_ports(context.ports, commands);
  dictation::render_overlay_for_snapshot(context, ipc::idle_controller_snapshot());
  state = "ready";
  dictation::render_overlay_for_snapshot(context, ipc::idle_controller_snapshot());
  EXPECT_EQ(drawn, (std::vector<bool>{true, false}));
}

// The controller's poll reports every second or so whether anything changed; the pages hear of a
// state only when it differs from the last one any report sent them.
TEST(DictationRowsTest, ThePollSendsTheStateOnlyWhenThePagesLastHeardAnother) {
  std::vector<std::string> sent;
  CommandContext commands({}, [&sent](const std::string& event, const std::string& payload) {
    if (event == ipc::kControllerChangedEvent) sent.push_back(payload);
  });
  dictation::DictationContext context;
  bind_command_ports(context.ports, commands);
  const auto idle =
      ipc::controller_changed_payload(dictation::controller_snapshot(*context.coordinator));
  auto listening = ipc::idle_controller_snapshot();
  listening.state = "Listening";

  dictation::poll_controller(context);
  dictation::poll_controller(context);
  EXPECT_EQ(sent, std::vector<std::string>{idle});
  // Another report in between (a dictation's start, a page's own load): the next poll sends the
  // idle state again, or the pages would be left showing the listening one.
  context.ports.emit_controller_changed(listening);
  dictation::poll_controller(context);
  dictation::poll_controller(context);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent.back(), idle);
}

// A snapshot read while a dictation was being recorded (a page's own load, a warm-up's refresh)
// may be sent after the dictation's own, built later: the pages would be left with the history
// without it. Only a later build goes out, and a later build that changes nothing stays home.
TEST(DictationRowsTest, ASnapshotBuiltBeforeOneAlreadySentIsNotSent) {
  std::vector<std::uint64_t> sent;
  CommandContext commands({}, [&sent](const std::string& event, const std::string& payload) {
    if (event == ipc::kSetupChangedEvent) sent.push_back(snapshot_json_revision(payload));
  });
  auto build = [](std::uint64_t dictations) {
    SetupSnapshot snapshot;
    snapshot.stats.total_dictations = dictations;
    snapshot.revision = next_snapshot_revision();
    return snapshot;
  };
  const SetupSnapshot read_during_dictation = build(1);
  const SetupSnapshot after_dictation = build(2);
  emit_setup_changed(commands, after_dictation);
  emit_setup_changed(commands, read_during_dictation);
  const SetupSnapshot unchanged = build(2);
  emit_setup_changed(commands, unchanged);
  const SetupSnapshot next_dictation = build(3);
  emit_setup_changed(commands, next_dictation);
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{after_dictation.revision, next_dictation.revision}));
  EXPECT_LT(read_during_dictation.revision, after_dictation.revision);
}

// Applied late, such a snapshot would also put its older settings and dictation state back into
// the runtime (the pill would show a state it had left): the runtime keeps the newer one, while
// the command that read it still answers with it.
TEST(DictationRowsTest, TheRuntimeKeepsTheNewerOfTwoSnapshotsAppliedOutOfOrder) {
  std::vector<std::uint64_t> applied;
  auto desktop = std::make_shared<DesktopServices>();
  desktop->apply_settings_to_runtime = [&applied](const SetupSnapshot& snapshot,
                                                  const std::string&) {
    applied.push_back(snapshot.revision);
  };
  CommandServices services;
  services.desktop = desktop;
  SetupSnapshot older;
  older.revision = next_snapshot_revision();
  older.controller.state = "Listening";
  SetupSnapshot newer;
  newer.revision = next_snapshot_revision();
  newer.controller.state = "Processing";
  apply_snapshot_to_runtime(services, "load_setup_snapshot", newer);
  const std::string answered = apply_snapshot_to_runtime(services, "load_setup_snapshot", older);
  EXPECT_EQ(applied, std::vector<std::uint64_t>{newer.revision});
  EXPECT_EQ(snapshot_json_revision(answered), older.revision);
}

}  // namespace
}  // namespace torvel::commands

namespace torvel::commands {
namespace {

// The hotkey recorder's pair: keys seen by the keyboard hook reach the pages as events while the
// capture runs, and the hotkey acts again after it ends.
TEST(DictationRowsTest, HotkeyCaptureCarriesTheHookKeysToThePages) {
  DictationRows rows;
  auto refused = rows.harness->call("begin_hotkey_capture");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->text,
            "The keyboard hook is not running, so only the keys this window receives can be "
            "recorded.");

  auto keyboard = std::make_shared<platform::FakeKeyboardMonitor::Shared>();
  dictation::HotkeyHookState state;
  state.virtual_key = 0x5B;
  state.ctrl = true;
  auto shared = std::make_shared<dictation::HotkeyHookShared>(state);
  auto hook = dictation::start_hotkey_hook(
      shared, [keyboard]() -> Result<std::unique_ptr<platform::KeyboardMonitor>> {
        return std::unique_ptr<platform::KeyboardMonitor>(
            std::make_unique<platform::FakeKeyboardMonitor>(keyboard));
      });
  ASSERT_TRUE(hook.has_value());
  auto press = [&](int vk, bool down) {
    {
      std::lock_guard lock(keyboard->mutex);
      if (down)
        keyboard->held.insert(vk == 162 ? 17 : vk);
      else
        keyboard->held.erase(vk == 162 ? 17 : vk);
    }
    keyboard->events.send(platform::KeyboardKeyEvent{vk, down});
    ASSERT_TRUE(keyboard->handled.receive_for(std::chrono::seconds(5)).has_value());
  };

  auto begun = rows.harness->call("begin_hotkey_capture");
  ASSERT_TRUE(begun && begun->ok) << (begun ? begun->text : "");
  rows.harness->clear_events();
  press(162, true);
  press(0x5B, true);
  std::vector<std::string> keys;
  for (const auto& event : rows.harness->events()) {
    if (event.name == "hotkey-capture-key") keys.push_back(event.payload);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{R"({"virtualKey":162,"down":true})",
                                            R"({"virtualKey":91,"down":true})"}));
  EXPECT_EQ(shared->events.try_receive(), std::nullopt);
  press(0x5B, false);
  press(162, false);

  auto ended = rows.harness->call("end_hotkey_capture");
  ASSERT_TRUE(ended && ended->ok);
  press(162, true);
  press(0x5B, true);
  EXPECT_EQ(shared->events.try_receive(), dictation::HotkeyEvent::Activated);
}

}  // namespace
}  // namespace torvel::commands
