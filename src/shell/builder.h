#pragma once

// Configures and runs the application: plugins set up in the order they were added, then the
// handlers; the windows of the configuration appear when the event loop is ready, followed by
// the setup hook.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace torvel::shell {

struct SchemeResponse {
  std::string bytes;
  std::string content_type;
};
// Answers a request path of the program's own scheme ("/index.html", "/overlay").
using AssetResolver = std::function<Result<SchemeResponse>(std::string_view path)>;

struct ShellContext {
  std::string identifier;
  std::string product_name;
  std::vector<WindowConfig> windows;
  AssetResolver assets;
  std::optional<IconImage> default_window_icon;
  std::string content_security_policy;  // sent with every page
  std::string init_script;              // runs in every window before the page's own scripts
};

enum class PluginStart { Continue, EndProcess };

struct Plugin {
  std::string name;
  // Runs while the application is built, before the event loop. EndProcess ends the process with
  // exit code 0 at once (a start that handed over to the running instance).
  std::function<Result<PluginStart>(App&)> setup = {};
  // Runs for each window right after it is built, before it is shown.
  std::function<void(App&, Window&, const WindowConfig&)> on_window_created = {};
  // Sees each window event before the application's handler decides on it (a window asked to
  // close is still there, as it was).
  std::function<void(App&, Window&, const WindowEvent&)> on_window_event = {};
  // Runs after the event loop has ended, before the process exits.
  std::function<void(App&)> on_exit = {};
  // Framework commands of this plugin called by pages ("plugin:<name>|<operation>").
  InvokeHandler invoke = {};
};

struct ShellHandlers {
  SetupHook setup;
  WindowEventHandler window_event;
  MenuEventHandler menu_event;
  InvokeHandler invoke;
};

// A build failure of the application.
struct BuildError {
  std::string message;
};

// A fatal error raised while the event loop ran (a failed setup hook, an exception that escaped a
// handler); the loop has ended and the process must end as for an escaped fatal error.
struct FatalError {
  std::string message;
  std::string location;  // file:line:column
};

struct RunOutcome {
  int exit_code = 0;
  std::optional<FatalError> fatal;
};

// Builds the application over GTK and runs its event loop on the calling thread, which must be
// the main thread. Returns how the loop ended, or the build error.
std::expected<RunOutcome, BuildError> run_gtk_app(ShellContext context, std::vector<Plugin> plugins,
                                                  ShellHandlers handlers);

}  // namespace torvel::shell
