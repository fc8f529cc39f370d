// Insertion subcommands: the captured target of the window in front, a paste at its caret, and
// the dictionary-learning step on a data folder.

#include <chrono>
#include <iostream>
#include <thread>

#include "command_registry.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "insertion/dictionary_learning.h"
#include "insertion/insert_text.h"
#include "insertion/post_watch.h"
#include "insertion/target.h"
#include "settings/data_paths.h"

namespace torvel::devtool {
namespace {

using json::Value;

Value optional_json(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value(nullptr);
}

Value entry_json(const settings::UserDictionaryEntry& entry) {
  if (const auto* replacement = std::get_if<settings::ReplacementEntry>(&entry)) {
    return json::Object{{"kind", "replacement"},
                        {"from", replacement->from},
                        {"to", replacement->to},
                        {"aiLearned", replacement->ai_learned}};
  }
  const auto& vocabulary = std::get<settings::VocabularyEntry>(entry);
  return json::Object{
      {"kind", "vocabulary"}, {"word", vocabulary.word}, {"aiLearned", vocabulary.ai_learned}};
}

Result<void> target(Args) {
  auto desktop = insertion::current_desktop();
  if (!desktop) return fail(desktop.error());
  auto captured = insertion::capture_foreground_window(*desktop);
  auto context = insertion::capture_target_context(*desktop, captured);
  Value out =
      json::Object{{"target", json::Object{{"processName", optional_json(captured.process_name)},
                                           {"windowTitle", optional_json(captured.window_title)},
                                           {"browserUrl", optional_json(captured.browser_url)},
                                           {"hwnd", static_cast<std::uint64_t>(captured.hwnd)},
                                           {"processId", captured.process_id}}},
                   {"context", json::Object{{"processName", optional_json(context.process_name)},
                                            {"windowTitle", optional_json(context.window_title)},
                                            {"browserUrl", optional_json(context.browser_url)},
                                            {"browserHost", optional_json(context.browser_host)}}}};
  std::cout << json::to_string(out) << "\n";
  return {};
}

// --hold-ms: keeps serving the clipboard that long (a clipboard owner that exits leaves the
// clipboard empty); --hand-over: then hands it to the clipboard manager, as the program does
// when it quits. Prints {"handedOver":…} for the hand-over.
Result<void> hold_and_hand_over(Args args) {
  if (auto hold = option_value(args, "--hold-ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(*hold)));
  }
  if (has_flag(args, "--hand-over")) {
    auto handed = insertion::hand_clipboard_to_manager(std::chrono::seconds(5));
    if (!handed) return fail(handed.error());
    std::cout << json::to_string(json::Object{{"handedOver", *handed}}) << std::endl;
  }
  return {};
}

// Pastes into the window in front, success or not followed by hold_and_hand_over. With
// --password the window's focused field counts as a password field.
Result<void> insert(Args args) {
  auto text = option_value(args, "--text");
  if (!text) return fail("--text is required.");
  // What a run killed while typing left in the keyboard map goes before anything is typed.
  insertion::give_back_lent_keys();
  auto desktop = insertion::current_desktop();
  if (!desktop) return fail(desktop.error());
  auto captured = insertion::capture_foreground_window(*desktop);
  captured.password_field = has_flag(args, "--password");
  // The field was not asked: it is followed as one only thought to be a password field.
  captured.password_unconfirmed = captured.password_field;
  auto outcome = insertion::insert_text(*desktop, *text, captured);
  if (outcome) {
    std::cout << json::to_string(json::Object{{"inserted", outcome->attempted},
                                              {"pasteTaken", outcome->paste_taken},
                                              {"clipboardRestored", outcome->clipboard_restored},
                                              {"typed", outcome->typed},
                                              {"keys", outcome->keys},
                                              {"hwnd", static_cast<std::uint64_t>(captured.hwnd)}})
              << std::endl;
  }
  // The target may still be reading the pasted text; the earlier contents come back after.
  insertion::wait_for_clipboard_restore(insertion::kRestoreLimit);
  if (auto after = hold_and_hand_over(args); !after) return after;
  if (!outcome) return fail(outcome.error());
  return {};
}

// Puts the text on the clipboard as the pending text's Copy does (--secret: as for a password
// field), then hold_and_hand_over.
Result<void> copy(Args args) {
  auto text = option_value(args, "--text");
  if (!text) return fail("--text is required.");
  auto desktop = insertion::current_desktop();
  if (!desktop) return fail(desktop.error());
  const auto use =
      has_flag(args, "--secret") ? platform::ClipboardUse::Secret : platform::ClipboardUse::Copy;
  if (auto copied = desktop->clipboard->set_text(*text, use); !copied) return copied;
  std::cout << json::to_string(json::Object{{"copied", true}}) << std::endl;
  return hold_and_hand_over(args);
}

Result<void> learn(Args args) {
  auto before = option_value(args, "--before");
  auto after = option_value(args, "--after");
  if (!before || !after) return fail("--before and --after are required.");
  auto paths = settings::resolve_data_paths();
  if (!paths) return fail(paths.error());
  // What the clipboard held, as the post-insertion watch passes it on.
  insertion::ClipboardTexts clipboard;
  if (auto text = option_value(args, "--clipboard")) clipboard.push_back(std::move(*text));
  // The dictation's text before the dictionary's replacements ran, as the watch passes it on.
  const auto heard = option_value(args, "--before-replacements");
  auto outcome = insertion::learn_dictionary_entry(paths->root_directory, *before, *after,
                                                   clipboard, heard.value_or(""));
  if (!outcome) return fail(outcome.error());
  if (const auto* learned = std::get_if<insertion::LearnedDictionaryEntry>(&*outcome)) {
    std::cout << json::to_string(json::Object{{"status", "added"},
                                              {"message", learned->message},
                                              {"entry", entry_json(learned->entry)}})
              << "\n";
  } else {
    std::cout << json::to_string(
                     json::Object{{"status", "skipped"},
                                  {"reason", std::get<insertion::NothingLearned>(*outcome).reason}})
              << "\n";
  }
  return {};
}

// The text of the focused field of the window in front, as the post-insertion watch reads it.
Result<void> target_text(Args) {
  auto desktop = insertion::current_desktop();
  if (!desktop) return fail(desktop.error());
  auto captured = insertion::capture_foreground_window(*desktop);
  auto text = insertion::read_target_text(*desktop, captured.hwnd, captured.process_id);
  if (!text) return fail(text.error());
  std::cout << json::to_string(json::Object{{"text", *text}}) << "\n";
  return {};
}

TORVEL_DEVTOOL_COMMAND("target", "", target);
TORVEL_DEVTOOL_COMMAND("target-text", "", target_text);
TORVEL_DEVTOOL_COMMAND("insert", "--text T [--password] [--hold-ms N] [--hand-over]", insert);
TORVEL_DEVTOOL_COMMAND("copy", "--text T [--secret] [--hold-ms N] [--hand-over]", copy);
TORVEL_DEVTOOL_COMMAND("learn", "--before T --after T [--clipboard T] [--before-replacements T]",
                       learn);

}  // namespace
}  // namespace torvel::devtool
