/*
 * Opens the native file chooser for a page and answers the page's call once the user has decided.
 * handle_dialog_command reads the options, sets up the chooser, shows it and returns without
 * waiting; GTK later calls on_response, which resolves the call. A PendingDialog carries the
 * responder and the window label from one to the other. Accepted paths are recorded under that
 * label before the answer goes out, so the page can name them in a following command.
 */
#include <gtk/gtk.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "shell/chosen_paths.h"
#include "shell/dialogs.h"
#include "shell/gtk/gtk_shell.h"

namespace torvel::shell {
namespace {

// Allocated for each shown dialog and deleted by on_response, which also drops the chooser
// reference held in native.
struct PendingDialog {
  GtkFileChooserNative* native = nullptr;
  Responder responder;
  bool multiple = false;
  std::string window_label;
};

std::string ascii_case_pattern(const std::string& extension) {
  // "json" -> "*.[jJ][sS][oO][nN]": filters match whatever case the file name uses.
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = static_cast<char>(g_ascii_tolower(c));
    const char upper = static_cast<char>(g_ascii_toupper(c));
    // Digits, dots and bytes outside ASCII have no case pair and stay as they are: "mp3" becomes
    // "*.[mM][pP]3".
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += std::string("[") + lower + upper + "]";
    }
  }
  return pattern;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  // Stays null for each response other than accept, so cancelling and closing the dialog give the
  // same answer.
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (pending->multiple) {
      // A multiple choice is answered with a list even when a single file was picked.
      answer = nlohmann::json::array();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* item = files; item != nullptr; item = item->next) {
        answer.push_back(static_cast<char*>(item->data));
        remember_chosen_path(pending->window_label, static_cast<char*>(item->data));
      }
      g_slist_free_full(files, g_free);
    } else if (char* file = gtk_file_chooser_get_filename(chooser)) {
      answer = std::string(file);
      remember_chosen_path(pending->window_label, file);
      g_free(file);
    }
  }
  // File names need not be UTF-8; replacing bad bytes keeps dump from throwing through GTK's C
  // code.
  pending->responder.resolve(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  g_object_unref(pending->native);
  delete pending;
}

}  // namespace

bool handle_dialog_command(App& app, Invocation& call, std::string_view operation) {
  if (operation != "open" && operation != "save") return false;
  const bool save = operation == "save";
  // Arguments that do not parse give a discarded value, which is no object, so the options below
  // fall back to empty text or false.
  const auto args = nlohmann::json::parse(call.args_json, nullptr, false);
  auto text = [&](const char* key) {
    // The contains test must come first: reading a missing key from a constant JSON object is
    // undefined.
    return args.is_object() && args.contains(key) && args[key].is_string()
               ? args[key].get<std::string>()
               : std::string();
  };
  auto flag = [&](const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_boolean() &&
           args[key].get<bool>();
  };
  const bool directory = !save && flag("directory");
  const bool multiple = !save && flag("multiple");
  const std::string title = text("title");
  const std::string default_path = text("defaultPath");

  // Stays null when the calling window is gone or is not a GTK window; the dialog then opens
  // without a parent.
  GtkWindow* parent = nullptr;
  if (auto* window = dynamic_cast<gtk::GtkWebWindow*>(app.window(call.window_label))) {
    parent = GTK_WINDOW(window->widget());
  }
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), parent, action,
                                                             save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

  if (args.is_object() && args.contains("filters") && args["filters"].is_array()) {
    for (const auto& entry : args["filters"]) {
      // An entry without a list of extensions is skipped whole, since a filter with no pattern
      // would match no file.
      if (!entry.is_object() || !entry.contains("extensions") || !entry["extensions"].is_array()) {
        continue;
      }
      GtkFileFilter* filter = gtk_file_filter_new();
      if (entry.contains("name") && entry["name"].is_string()) {
        gtk_file_filter_set_name(filter, entry["name"].get<std::string>().c_str());
      }
      for (const auto& extension : entry["extensions"]) {
        if (extension.is_string()) {
          gtk_file_filter_add_pattern(filter,
                                      ascii_case_pattern(extension.get<std::string>()).c_str());
        }
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
    }
  }

  if (!default_path.empty()) {
    std::error_code error;
    const std::filesystem::path path(default_path);
    // The overload with an error code is used so that an unreadable path counts as no directory
    // instead of throwing.
    if (std::filesystem::is_directory(path, error)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (save) {
      // For a save, "/data/out/report.json" opens the folder "/data/out" with "report.json" typed
      // in as the name; the file need not exist. A bare "report.json" sets the name alone.
      if (path.has_parent_path()) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else if (std::filesystem::exists(path, error)) {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    } else if (path.has_parent_path()) {
      gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    }
  }

  // Takes the responder out of the call, so from here on only on_response can answer. The label is
  // copied because the call may be gone by then.
  auto* pending = new PendingDialog{native, std::move(call.responder), multiple, call.window_label};
  // Connected before the dialog is shown, so that no response can be missed.
  g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return true;
}

}  // namespace torvel::shell
