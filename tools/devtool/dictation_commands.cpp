// dictate: one dictation through the real pipeline, headless, from a WAV file: the configured
// speech model, the clean-up, the history and the paste into a fake target (recorded, nothing is
// typed) or into the X11 window in front. Prints the final controller state and the debug record.

#include <unistd.h>

#include <iostream>

#include "command_registry.h"
#include "core/json/writer.h"
#include "core/time_text.h"
#include "dictation/dictation_context.h"
#include "dictation/dictation_start.h"
#include "dictation/dictation_stop.h"
#include "dictation/landed_services.h"
#include "insertion/text_before_caret.h"
#include "ipc/controller_records.h"
#include "ipc/debug_records.h"
#include "wav_input.h"

namespace torvel::devtool {
namespace {

using namespace torvel::dictation;

void bind_fake_target(DictationPorts& ports) {
  ports.capture_foreground_window = [] {
    return InsertionTarget{"fake-target", "Fake target", std::nullopt, 1,
                           static_cast<std::uint32_t>(::getpid())};
  };
  ports.capture_target_context = [](const InsertionTarget& target) {
    return TargetContext{target.process_name, target.window_title, target.browser_url,
                         std::nullopt};
  };
  ports.insert_text = [](const std::string&, InsertionTarget) -> Result<void> { return {}; };
}

Result<void> dictate(Args args) {
  auto wav_path = option_value(args, "--wav");
  if (!wav_path) return fail("dictate needs --wav FILE.", ErrorKind::InvalidInput);
  const std::string target_kind = option_value(args, "--target").value_or("fake");
  if (target_kind != "fake" && target_kind != "x11") {
    return fail("--target must be fake or x11.", ErrorKind::InvalidInput);
  }
  auto recording = read_wav(*wav_path);
  if (!recording) return fail(recording.error());

  DictationContext context;
  bind_insertion_services(context.ports);
  if (target_kind == "fake") bind_fake_target(context.ports);
  // The watch after a paste learns from corrections over the next minute; a one-shot tool ends
  // long before, and must not end while that thread still uses the display.
  context.ports.schedule_post_insertion_watch = [](std::string, InsertionTarget, std::string) {};

  // What a start does, without a microphone: the target window and a new debug record.
  auto loaded = context.ports.load_dictation_settings();
  if (!loaded) return fail(loaded.error());
  InsertionTarget target = context.ports.capture_foreground_window();
  begin_dictation_debug(context.ports, *loaded, target);
  const std::string started_at = format_unix_ms(now_unix_ms());

  // What the hotkey's release does.
  set_debug_session_status("processing");
  if (auto set = set_controller_state(*context.coordinator, processing_controller_state()); !set) {
    return fail(set.error());
  }
  auto result = process_finished_recording(context, std::move(*recording), started_at,
                                           std::move(target), PipelineEntry::Hotkey);
  // The read of the text before the caret is over long before; it must not outlive the display.
  insertion::stop_text_before_caret_reads();
  if (!result.snapshot) return fail(result.snapshot.error());

  std::string out;
  json::Writer writer(out, json::Style::Pretty);
  writer.begin_object().key("controller");
  ipc::write_controller_snapshot(writer, controller_snapshot(*context.coordinator));
  writer.key("debug");
  if (auto debug = last_debug_snapshot()) {
    ipc::write_dictation_debug_snapshot(writer, *debug);
  } else {
    writer.null();
  }
  writer.end_object();
  std::cout << out << "\n";
  return {};
}

}  // namespace

TORVEL_DEVTOOL_COMMAND("dictate", "--wav FILE [--target fake|x11]", dictate);

}  // namespace torvel::devtool
