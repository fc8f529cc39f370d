#include <string_view>

#include "shell/gtk/gtk_shell.h"

namespace torvel::shell::gtk {
namespace {

void answer(Invocation& call, const Result<void>& result) {
  if (result) {
    call.responder.resolve("null");
  } else {
    call.responder.reject(result.error().message);
  }
}

}  // namespace

// The operations a page may do on its own window (its title bar draws these buttons).
bool handle_window_command(GtkShellApp&, GtkWebWindow& window, Invocation& call) {
  constexpr std::string_view prefix = "plugin:window|";
  if (!call.command.starts_with(prefix)) return false;
  const std::string_view operation = std::string_view(call.command).substr(prefix.size());
  if (operation == "minimize") {
    answer(call, window.minimize());
  } else if (operation == "maximize") {
    answer(call, window.set_maximized(true));
  } else if (operation == "unmaximize") {
    answer(call, window.set_maximized(false));
  } else if (operation == "toggle_maximize") {
    auto maximized = window.is_maximized();
    answer(call,
           maximized ? window.set_maximized(!*maximized) : Result<void>(fail(maximized.error())));
  } else if (operation == "is_maximized") {
    auto maximized = window.is_maximized();
    if (maximized) {
      call.responder.resolve(*maximized ? "true" : "false");
    } else {
      call.responder.reject(maximized.error().message);
    }
  } else if (operation == "start_dragging") {
    answer(call, window.start_dragging());
  } else if (operation == "set_shape") {
    // The page's outline of what it draws; `null` gives the whole window back.
    if (call.args_json.empty() || call.args_json == "null" || call.args_json == "{}") {
      window.set_shape(std::nullopt);
      call.responder.resolve("null");
    } else if (auto shape = parse_window_region(call.args_json)) {
      window.set_shape(std::move(*shape), outline_view_size(call.args_json));
      call.responder.resolve("null");
    } else {
      call.responder.reject(shape.error().message);
    }
  } else if (operation == "close") {
    // Answered first: the close may end the page.
    call.responder.resolve("null");
    (void)window.close();
  } else {
    return false;
  }
  return true;
}

}  // namespace torvel::shell::gtk
