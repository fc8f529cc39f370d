#include "app/run.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "app/app_config.h"
#include "app/command_wiring.h"
#include "app/desktop_runtime.h"
#include "app/fatal_error.h"
#include "app/handlers.h"
#include "app/page_assets.h"
#include "app/plugins.h"
#include "app/runtime_commands.h"
#include "app/window_state.h"
#include "core/log.h"
#include "core/thread.h"
#include "history/data_store.h"
#include "insertion/desktop.h"
#include "platform/memory_privacy.h"
#include "settings/data_paths.h"

namespace torvel::app {
namespace {

// The clipboard Torvel owns (the contents it put back after a paste) would be gone with the
// program: the clipboard manager, when one runs, keeps it.
void hand_clipboard_over() {
  auto handed = insertion::hand_clipboard_to_manager(std::chrono::seconds(3));
  if (!handed) {
    log_diagnostic_info(fmt::format("clipboard hand-over failed error={}", handed.error().message));
  } else if (*handed) {
    log_diagnostic_info("clipboard handed over to the clipboard manager");
  }
}

constexpr std::size_t kContextStackBytes = 8388608;

// The configuration is built on a thread with an 8 MiB stack; the main thread waits for it.
std::optional<AppContext> build_context_on_thread(int& exit_code) {
  std::optional<AppContext> context;
  auto thread = spawn_named_thread(
      "generated shell context creation", [&context] { context = build_app_context(); },
      ThreadOptions{kContextStackBytes});
  if (!thread) {
    report_fatal_error(fmt::format("{}:{}:{}", __FILE__, __LINE__, 0),
                       "unable to create thread with 8MiB stack: " + thread.error().message);
    exit_code = 101;
    return std::nullopt;
  }
  if (!thread->join() || !context) {
    std::fputs("the generated Shell `Context` panicked during creation\n", stderr);
    exit_code = 101;
    return std::nullopt;
  }
  return context;
}

std::vector<std::string> command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : raw) {
    if (c == '\0') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  return args;
}

// The program file as it was named at start. An installed update renames a new file over that
// name, after which /proc/self/exe names the old, deleted one.
std::filesystem::path program_file() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path("/proc/self/exe") : path;
}

void restart_process(const std::filesystem::path& program) {
  auto args = command_line();
  if (args.empty()) return;
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  std::perror("restart failed");
}

}  // namespace

int run() {
  // Before any thread or window exists: what the user says, passwords included, stays out of
  // core files and out of reach of the user's other processes.
  if (auto kept = platform::keep_memory_private(); !kept) {
    std::fprintf(stderr, "%s\n", kept.error().message.c_str());
  }
  install_fatal_error_hook();

  int exit_code = 0;
  auto context = build_context_on_thread(exit_code);
  if (!context) return exit_code;
  const AppConfig& config = context->config;
  const std::filesystem::path program = program_file();

  cleanup_window_state(config.identifier);

  PluginOptions options;
  options.config = &config;
  // The log file lies in the data folder's logs folder, which the diagnostics page shows.
  if (auto paths = settings::resolve_data_paths()) {
    options.data_root = settings::data_root(*paths);
    options.log_file = std::filesystem::path(paths->logs_directory) / "torvel.log";
  }
  options.single_instance = platform::make_linux_single_instance(options.data_root);
  options.args = command_line();
  if (!options.args.empty()) options.args.erase(options.args.begin());
  options.restart_requested = std::make_shared<std::atomic<bool>>(false);
  auto restart = options.restart_requested;
  options.updater.updater = update::UpdaterOptions{
      .endpoints = config.updater.endpoints,
      .public_key = config.updater.public_key,
      .current_version = config.version,
      .staging_folder =
          options.data_root.empty() ? std::filesystem::path() : options.data_root / "updates",
      .program_path = program,
  };

  shell::ShellContext shell_context;
  shell_context.identifier = config.identifier;
  shell_context.product_name = config.product_name;
  shell_context.windows = {config.main_window};
  shell_context.assets = asset_resolver(context->assets);
  shell_context.default_window_icon = context->default_window_icon;
  shell_context.content_security_policy = config.content_security_policy;
  shell_context.init_script = os_facts_script();

  // Pages call commands through the dispatcher; unknown names are left to the framework.
  auto dispatcher = std::make_shared<commands::Dispatcher>(app_command_services());
  shell::ShellHandlers handlers;
  handlers.setup = [dispatcher,
                    services = default_desktop_services(&dispatcher->context())](shell::App& app) {
    connect_commands(*dispatcher, app);
    auto set_up = setup_app(app, services);
    if (set_up) connect_runtime_commands(*dispatcher, app);
    return set_up;
  };
  handlers.window_event = [](shell::App& app, shell::Window& window, shell::WindowEvent& event) {
    handle_window_event(app, window, event);
  };
  handlers.menu_event = handle_app_menu_event;
  handlers.invoke = [dispatcher](shell::App&, shell::Invocation& call) {
    return dispatcher->invoke(call);
  };

  options.updater.controller = [dispatcher] {
    auto services = dispatcher->context().services();
    return services.controller_snapshot ? services.controller_snapshot()
                                        : ipc::idle_controller_snapshot();
  };
  auto plugins = build_plugins(std::move(options));
  // The runtime's threads reach the windows through the application, so they stop while it still
  // exists rather than when its state is torn down with it.
  plugins.push_back({.name = "desktop-runtime", .on_exit = [](shell::App& app) {
                       if (auto runtime = app.state().get<DesktopRuntime>()) runtime->release();
                       hand_clipboard_over();
                       // Nothing records any more: the databases are closed for good.
                       history::close_history_at_exit();
                     }});
  auto outcome = shell::run_gtk_app(std::move(shell_context), std::move(plugins), handlers);
  if (!outcome) {
    log_diagnostic_info(
        fmt::format("shell runtime exited with error error={}", outcome.error().message));
    log_record(LogLevel::Error, "torvel_shell_lib",
               fmt::format("shell runtime exited with error: {}", outcome.error().message));
    std::fprintf(stderr, "shell runtime exited with error: %s\n", outcome.error().message.c_str());
    return 1;
  }
  if (outcome->fatal) {
    report_fatal_error(outcome->fatal->location, outcome->fatal->message);
    return 101;
  }
  if (restart->load()) restart_process(program);
  return outcome->exit_code;
}

}  // namespace torvel::app
