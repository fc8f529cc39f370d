// The rows of the window area:
//   load_overlay_state, load_mascot_state, focus_main_window, tray_host_present,
//   show_mascot_context_menu,
//   show_dictionary_overlay, undo_latest_dictionary_learning, log_client_diagnostic

#include <fmt/format.h>

#include "commands/rows.h"
#include "commands/setup_snapshot.h"
#include "commands/window_rows.h"
#include "core/log.h"
#include "core/text.h"
#include "insertion/learned_entry_store.h"
#include "insertion/overlay_notices.h"
#include "settings/data_paths.h"
#include "settings/user_data_db.h"
#include "settings/user_data_repository.h"

namespace torvel::commands {
namespace {

// Returns a shared pointer, so the services a handler is using stay alive until it finishes. It is
// null until the desktop runtime has started, and a slot inside it can be empty too, so the
// handlers test both before calling.
std::shared_ptr<const DesktopServices> desktop_of(CommandCall& call) {
  return call.services().desktop;
}

void answer_void(CommandCall& call, const Result<void>& result) {
  if (result) {
    call.resolve_null();
  } else {
    call.reject(result.error().message);
  }
}

}  // namespace

// Reduces a source label to ASCII letters, digits and "-.:_" so that it stays one word in the log
// line. Each other code point becomes one underscore, however many bytes it has: "ui/é x" gives
// "ui___x". Blank input gives an empty string, which makes log_client_diagnostic skip the entry.
std::string client_diagnostic_source(std::string_view source) {
  std::string out;
  std::string_view trimmed = trim(source);
  for (std::size_t at = 0; at < trimmed.size();) {
    const auto decoded = decode_utf8(trimmed, at);
    const char32_t c = decoded.code_point;
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == ':' || c == '_';
    out += kept ? static_cast<char>(c) : '_';
    // A decoded length of zero still moves on by one byte, otherwise the loop would never end.
    at += decoded.length == 0 ? 1 : decoded.length;
  }
  return out;
}

// Turns client text into a single log line: line breaks, tabs and other control characters become
// visible escapes, and the remaining characters are written back as UTF-8. Without this a message
// holding a newline could look like several log entries.
std::string client_diagnostic_message(std::string_view message) {
  std::string out;
  std::string_view trimmed = trim(message);
  std::size_t characters = 0;
  for (std::size_t at = 0; at < trimmed.size();) {
    if (characters == kClientDiagnosticMaxChars) {
      out += "...";
      break;
    }
    const auto decoded = decode_utf8(trimmed, at);
    const char32_t c = decoded.code_point;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      append_utf8(out, c);
    }
    ++characters;
    at += decoded.length == 0 ? 1 : decoded.length;
  }
  return out;
}

void add_window_rows(CommandTable& table) {
  table.set("load_overlay_state", CommandRow([](CommandCall& call) {
              auto desktop = desktop_of(call);
              // An empty string stands for a missing desktop, an empty slot and a runtime with
              // nothing to report, so a single check below covers all three.
              std::string json = desktop && desktop->overlay_state_json
                                     ? desktop->overlay_state_json()
                                     : std::string();
              if (json.empty()) {
                log_diagnostic_info(
                    "load_overlay_state returning hidden fallback because DesktopRuntime is not "
                    "managed yet");
                // The default payload keeps the answer in the shape the page expects, so it needs
                // no special case while the runtime is starting.
                json = ipc::overlay_payload_json(insertion::build_overlay_payload());
              }
              call.resolve_written(std::move(json));
            }));
  table.set("load_mascot_state", CommandRow([](CommandCall& call) {
              auto desktop = desktop_of(call);
              std::string json = desktop && desktop->mascot_state_json
                                     ? desktop->mascot_state_json()
                                     : std::string();
              if (json.empty()) {
                log_diagnostic_info(
                    "load_mascot_state returning hidden fallback because DesktopRuntime is not "
                    "managed yet");
                // Built by hand as an idle, hidden mascot, the counterpart of the overlay's
                // default payload above.
                json = ipc::mascot_payload_json(
                    ipc::MascotPayload{false, ipc::MascotState::Idle, false, "", "idle"});
              }
              call.resolve_written(std::move(json));
            }));
  table.set("focus_main_window", CommandRow([](CommandCall& call) {
              auto desktop = desktop_of(call);
              // Here a missing desktop is an error for the caller, unlike the state rows, which
              // fall back to a hidden payload.
              if (!desktop || !desktop->focus_main_window) {
                call.reject("Torvel main window is not available.");
                return;
              }
              answer_void(call, desktop->focus_main_window());
            }));
  table.set("tray_host_present", CommandRow([](CommandCall& call) {
              // Without a running desktop there is no window to keep in a tray either.
              auto desktop = desktop_of(call);
              const bool present =
                  desktop && desktop->tray_host_present && desktop->tray_host_present();
              call.resolve_json(present ? "true" : "false");
            }));
  table.set("show_mascot_context_menu", CommandRow([](CommandCall& call) {
              // X11 window coordinates are 16-bit.
              constexpr int kMinCoordinate = -32768;
              constexpr int kMaxCoordinate = 32767;
              const auto x = call.whole_number_within("x", kMinCoordinate, kMaxCoordinate);
              // Returns without answering, so it relies on whole_number_within having already
              // rejected the call. Because x is checked first, a call with both values bad is
              // refused for x alone.
              if (!x) return;
              const auto y = call.whole_number_within("y", kMinCoordinate, kMaxCoordinate);
              if (!y) return;
              auto desktop = desktop_of(call);
              if (!desktop || !desktop->show_mascot_context_menu) {
                call.reject("Torvy window is not available.");
                return;
              }
              answer_void(call, desktop->show_mascot_context_menu(*x, *y));
            }));
  table.set("show_dictionary_overlay",
            CommandRow(
                [](CommandCall& call) {
                  auto desktop = desktop_of(call);
                  // The overlay is optional here: without a desktop the message is dropped and the
                  // call still succeeds.
                  if (desktop && desktop->show_dictionary_overlay) {
                    desktop->show_dictionary_overlay(call.text("message"));
                  }
                  call.resolve_null();
                },
                Needs::ManagersAndRuntime));
  table.set(
      "undo_latest_dictionary_learning", CommandRow([](CommandCall& call) {
        auto paths = settings::resolve_data_paths();
        if (!paths) return call.reject(paths.error().message);
        // What the notice showed, and that alone: a new entry goes, an updated one gets its
        // earlier value back. Another learned entry, newer or not, stays.
        auto notifier = insertion::registered_dictionary_notifier();
        // Stays empty when no notifier is registered or when its notice shows no learned entry.
        // Nothing is then taken back, but the steps after it still run.
        std::optional<insertion::NoticeLearning> learning;
        if (notifier) learning = insertion::shown_notice_learning(*notifier);
        bool changed = false;
        if (learning) {
          auto taken = insertion::take_back_learned_entry(
              settings::user_data_db_path(settings::data_root(*paths)), learning->entry,
              learning->replaces, learning->saved);
          // A storage error ends the command before the overlay is touched, so the notice stays as
          // it was. A false result is no error: it means there was nothing to take back.
          if (!taken) return call.reject(taken.error().message);
          changed = *taken;
        }
        // The learning is read only when changed is true, and that can happen only in the branch
        // above where a learning exists. Reordering these conditions could dereference an empty
        // optional.
        log_diagnostic_info(
            !changed ? "dictionary overlay undo found no learned entry to take back"
            : learning->replaces
                ? "dictionary overlay undo put the updated entry back to its earlier value"
                : "dictionary overlay undo removed the learned entry");
        // When there is no learning, or withdrawing it reports false, the overlay is reset to its
        // default payload instead. This does not depend on changed, so the notice is dismissed
        // even if the entry was already gone.
        if (notifier && !(learning && insertion::withdraw_overlay_learning(*notifier, *learning))) {
          insertion::update_overlay(*notifier, insertion::build_overlay_payload(), true);
          log_diagnostic_info("overlay dictionary message dismissed");
        }
        const auto services = call.services();
        // Built after the entry was taken back, so the page and the runtime receive the dictionary
        // as it is now.
        auto snapshot = refresh_setup_snapshot(services, kSnapshotHistory);
        if (!snapshot) return call.reject(snapshot.error().message);
        call.resolve_written(apply_snapshot_to_runtime(services, call.name(), *snapshot));
      }));
  table.set("log_client_diagnostic", CommandRow([](CommandCall& call) {
              const std::string source = client_diagnostic_source(call.text("source"));
              const std::string message = client_diagnostic_message(call.text("message"));
              // Either part being empty drops the entry quietly, and the page still gets a normal
              // answer. A source made only of unusual characters is not empty, since it has become
              // underscores.
              if (!source.empty() && !message.empty()) {
                log_diagnostic_info(fmt::format("client source={} {}", source, message));
              }
              call.resolve_null();
            }));
}

}  // namespace torvel::commands
