/*
 * Assembles the plugins the shell runs with. Those that answer page commands go through
 * plugin_commands, which matches the plugin's prefix, checks the calling window's grant and passes
 * the bare operation name to a handler; the handler returns true when it has taken the call and
 * false for an operation it does not know. Others have a setup step that puts a shared service
 * into the app's state, or decides whether start-up continues, fails or ends the process. The
 * configuration and the app are held by pointer or reference in the closures, so both must outlive
 * the plugins.
 */
#include "app/plugins.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>
#include <clocale>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/handlers.h"
#include "app/recipe_picker_hotkey.h"
#include "app/second_start_notice.h"
#include "app/window_state_plugin.h"
#include "core/log.h"
#include "platform/autostart.h"
#include "platform/global_shortcut.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/session_lock.h"
#include "platform/user_dirs.h"
#include "shell/dialogs.h"

namespace torvel::app {
namespace {

using shell::Invocation;

// Reads a text argument; rejects the call when it is missing.
std::optional<std::string> text_arg(Invocation& call, const char* key) {
  // Parsing runs with exceptions off: malformed JSON gives a discarded value, which is not an
  // object and so ends in the same rejection as a missing key or a number in place of a string.
  const auto args = nlohmann::json::parse(call.args_json, nullptr, false);
  if (args.is_object() && args.contains(key) && args[key].is_string()) {
    return args[key].get<std::string>();
  }
  // The call is answered here, so a caller that gets nothing back must return true without
  // answering again.
  call.responder.reject(
      fmt::format("invalid args `{}` for command `{}`: expected a string", key, call.command));
  return std::nullopt;
}

// Answers with JSON text: a success without a value becomes null, a failure rejects with the
// error's message.
void answer(Invocation& call, const Result<void>& result) {
  if (result) {
    call.responder.resolve("null");
  } else {
    call.responder.reject(result.error().message);
  }
}

// A plugin's page commands, checked against the calling window's grants.
shell::InvokeHandler plugin_commands(
    const AppConfig* config, std::string name, std::string permission,
    std::function<bool(shell::App&, Invocation&, std::string_view operation)> handle) {
  return [config, name, permission, handle](shell::App& app, Invocation& call) {
    // For the opener the prefix is "plugin:opener|", so "plugin:opener|open_url" reaches the
    // handler as "open_url". The bar keeps a plugin from matching another whose name merely starts
    // the same way.
    const std::string prefix = "plugin:" + name + "|";
    if (!call.command.starts_with(prefix)) return false;
    if (!window_has_permission(*config, call.window_label, permission)) {
      call.responder.reject(
          fmt::format("{} not allowed on window \"{}\"", call.command, call.window_label));
      // A refused call counts as handled, since it has already been rejected.
      return true;
    }
    // The operation is a view into the call's command, so a handler that keeps it beyond the call
    // has to copy it.
    return handle(app, call, std::string_view(call.command).substr(prefix.size()));
  };
}

// Compares whole path components after resolving links and dots. With root /data, /data/logs gives
// "logs" and is inside, while /data/../etc and /data2 both give a path starting with ".." and are
// not; a plain prefix test would accept /data2. The root itself gives "." and counts as inside.
bool is_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::error_code error;
  const auto base = std::filesystem::weakly_canonical(root, error);
  const auto target = std::filesystem::weakly_canonical(path, error);
  if (error) return false;
  auto relative = target.lexically_relative(base);
  return !relative.empty() && *relative.begin() != "..";
}

// The first of the three variables that is set and not empty decides, in the usual order of
// precedence for messages. "de_DE.UTF-8" loses its encoding and becomes "de-DE".
std::string locale_tag() {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string tag(value);
    tag = tag.substr(0, tag.find_first_of(".@"));
    // Tested after the suffix is cut, so "C.UTF-8" also gives "en-US". These locales name no
    // language, and the search does not go on to the next variable.
    if (tag == "C" || tag == "POSIX") return "en-US";
    for (char& c : tag) {
      if (c == '_') c = '-';
    }
    return tag;
  }
  return "en-US";
}

}  // namespace

// Builds a script that defines the facts as a frozen object on the window. defineProperty without
// further flags makes the property read-only, so page code can neither replace it nor change its
// members.
std::string os_facts_script() {
  // Zeroed first, so the fields read as empty strings if uname fails.
  utsname name{};
  uname(&name);
  char host[256] = {};
  // One byte is held back from a zeroed buffer, so a host name cut short still ends in a null.
  gethostname(host, sizeof host - 1);
  nlohmann::json facts{{"platform", "linux"},     {"type", "linux"},       {"family", "unix"},
                       {"version", name.release}, {"arch", name.machine},  {"exeExtension", ""},
                       {"hostname", host},        {"locale", locale_tag()}};
  // The replace handler matters because a host name or locale may hold bytes that are not valid
  // UTF-8; with the default handler dump would throw.
  return "Object.defineProperty(window,'__TORVEL_OS__',{value:Object.freeze(" +
         facts.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")});";
}

// Takes the options by value. The updater's part is moved out along the way, while the other
// members are copied into the closures that need them.
std::vector<shell::Plugin> build_plugins(PluginOptions options) {
  const AppConfig* config = options.config;
  std::vector<shell::Plugin> plugins;

  plugins.push_back({.name = "process",
                     .invoke = plugin_commands(
                         config, "process", "process:default",
                         [restart = options.restart_requested](shell::App& app, Invocation& call,
                                                               std::string_view operation) {
                           // Restart and exit differ only in this flag, which is set before the
                           // exit is requested so that it is already in place when the program
                           // winds down. Without a flag to set, a restart request ends as a plain
                           // exit.
                           if (operation == "restart") {
                             if (restart) restart->store(true);
                           } else if (operation != "exit") {
                             return false;
                           }
                           // The page is answered before the exit is asked for.
                           call.responder.resolve("null");
                           app.request_exit(0);
                           return true;
                         })});

  auto updater = make_updater_plugin(std::move(options.updater));
  plugins.push_back(
      {.name = "updater",
       .on_exit = updater.on_exit,
       .invoke = plugin_commands(config, "updater", "updater:default", updater.handle)});

  plugins.push_back(
      {.name = "notification",
       .invoke = plugin_commands(
           config, "notification", "notification:default",
           [](shell::App& app, Invocation& call, std::string_view operation) {
             // There is no permission to ask for here, so both operations report it as given. The
             // answers differ in type: a JSON true for the first, the quoted JSON string "granted"
             // for the second.
             if (operation == "is_permission_granted" || operation == "request_permission") {
               call.responder.resolve(operation == "is_permission_granted" ? "true"
                                                                           : "\"granted\"");
               return true;
             }
             if (operation != "notify") return false;
             auto title = text_arg(call, "title");
             // A missing argument has already been rejected by text_arg; returning true keeps the
             // call from being treated as unknown.
             if (!title) return true;
             auto body = text_arg(call, "body");
             if (!body) return true;
             answer(call, app.notifier().show(*title, *body));
             return true;
           })});

  // Shared because the handler is stored in a std::function, which needs captures that can be
  // copied.
  auto opener = std::shared_ptr<platform::Opener>(platform::make_linux_opener());
  plugins.push_back({.name = "opener",
                     .invoke = plugin_commands(
                         config, "opener", "opener:default",
                         [opener, root = options.data_root](shell::App&, Invocation& call,
                                                            std::string_view operation) {
                           if (operation == "open_url") {
                             if (auto url = text_arg(call, "url"))
                               answer(call, opener->open_url(*url));
                           } else if (operation == "open_path") {
                             auto path = text_arg(call, "path");
                             if (!path) return true;
                             // Only the program's own folders (the diagnostics page offers them).
                             if (root.empty() || (!is_inside(root, *path) && root != *path)) {
                               call.responder.reject(fmt::format("Not allowed to open {}.", *path));
                             } else {
                               answer(call, opener->open_path(*path));
                             }
                           } else if (operation == "reveal_item_in_dir") {
                             if (auto path = text_arg(call, "path"))
                               answer(call, opener->reveal_item(*path));
                           } else {
                             return false;
                           }
                           return true;
                         })});

  // The facts themselves reach every page through the start-up script (os_facts_script).
  plugins.push_back({.name = "os"});

  plugins.push_back(make_window_state_plugin(config->identifier));

  // /proc/self/exe links to the running executable, so the autostart entry is made for the program
  // at the place it was started from.
  auto autostart = std::shared_ptr<platform::Autostart>(
      platform::make_xdg_autostart("Torvel", std::filesystem::read_symlink("/proc/self/exe")));
  plugins.push_back({.name = "autostart", .setup = [autostart](shell::App& app) {
                       // Managed in the app's state, from where other code can fetch the same
                       // instance.
                       app.state().manage(autostart);
                       return Result<shell::PluginStart>(shell::PluginStart::Continue);
                     }});

  plugins.push_back(
      {.name = "dialog",
       .invoke = plugin_commands(config, "dialog", "dialog:default",
                                 [](shell::App& app, Invocation& call, std::string_view operation) {
                                   return shell::handle_dialog_command(app, call, operation);
                                 })});
  // The recipe-picker hotkey registers its shortcut with this service at start and on saves.
  plugins.push_back(
      {.name = "global-shortcut", .setup = [](shell::App& app) -> Result<shell::PluginStart> {
         // The shortcut's handler asks it, so that nothing opens behind a lock screen.
         app.state().manage(platform::shared_session_lock());
         // The handler can fire once this service exists, so the session lock is put into the
         // state first. The handler holds the app by reference.
         auto service = platform::make_x11_global_shortcuts(
             [&app](const platform::Shortcut& shortcut, platform::ShortcutState state) {
               on_recipe_picker_hotkey(app, shortcut, state);
             });
         if (!service) {
           // The program runs on without global shortcuts rather than not at all.
           log_record(LogLevel::Warn, "torvel_shell_lib",
                      "global shortcuts unavailable: " + service.error().message);
         } else {
           // Reached only on success: after a failure the state holds no shortcut service from
           // here.
           app.state().manage(std::shared_ptr<platform::GlobalShortcuts>(std::move(*service)));
         }
         return shell::PluginStart::Continue;
       }});

  plugins.push_back({.name = "log", .setup = [path = options.log_file](shell::App&) {
                       // A failure goes to stderr, since the log file that would have recorded it
                       // is what could not be opened.
                       if (auto installed = install_log_file(path); !installed) {
                         // The program runs on without a log file rather than not at all.
                         std::fprintf(stderr, "log file unavailable: %s\n",
                                      installed.error().message.c_str());
                       }
                       return Result<shell::PluginStart>(shell::PluginStart::Continue);
                     }});

  plugins.push_back(
      {.name = "single-instance",
       .setup = [single = options.single_instance, identifier = config->identifier,
                 args = options.args,
                 data_root = options.data_root](shell::App& app) -> Result<shell::PluginStart> {
         platform::SecondStart self;
         self.args = args;
         // The overload with an error code is used so that a working directory that has been
         // deleted gives an empty path instead of an exception.
         std::error_code error;
         self.cwd = std::filesystem::current_path(error).string();
         // The callback receives the arguments and working directory of a later start. It passes
         // them on to the main thread and moves them into the queued closure, which may run after
         // the callback has returned.
         auto outcome = single->acquire(identifier, self, [&app](platform::SecondStart start) {
           app.run_on_main([&app, start = std::move(start)] {
             handle_second_instance(app, start.args, start.cwd);
           });
         });
         // Unlike a missing log file or shortcut service, a failed claim fails the setup, because
         // the program could not tell whether another instance is running.
         if (!outcome) return fail(outcome.error());
         if (outcome->role == platform::InstanceRole::HandedOver) {
           // A start from a terminal says where it went, in one line.
           const std::string notice = second_start_notice(outcome->running_data_folder, data_root);
           std::fprintf(stderr, "%s\n", notice.c_str());
           log_diagnostic_info(fmt::format(
               "second start handed over to the running instance running_data_folder={}",
               outcome->running_data_folder ? outcome->running_data_folder->string() : "unknown"));
           // Ends this process as an ordinary outcome and not as an error, since the running
           // instance has taken over the start.
           return shell::PluginStart::EndProcess;
         }
         // The state takes over the claim so that it lives on after this setup; left in the
         // outcome, it would be destroyed on return.
         app.state().manage(std::shared_ptr<platform::InstanceClaim>(std::move(outcome->claim)));
         return shell::PluginStart::Continue;
       }});
  return plugins;
}

}  // namespace torvel::app
