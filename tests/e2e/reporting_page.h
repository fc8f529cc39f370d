#pragma once

// Runs a shell whose page reports back: every command goes to the real dispatcher except
// `report`, whose argument object's members are merged into the reports. The loop ends when
// `done` says so (exit code 0) or after `limit_seconds` (exit code 3). GTK main thread only.

#include <glib.h>

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_wiring.h"
#include "commands/dispatcher.h"
#include "shell/builder.h"

namespace torvel::testing {

using PageReports = std::map<std::string, nlohmann::json>;

inline std::expected<shell::RunOutcome, shell::BuildError> run_reporting_page(
    shell::ShellContext context, unsigned limit_seconds, PageReports& reports,
    std::function<bool(const PageReports&)> done) {
  auto dispatcher = std::make_shared<commands::Dispatcher>(app::app_command_services());
  guint timeout = 0;
  shell::ShellHandlers handlers;
  handlers.setup = [&](shell::App& app) -> Result<void> {
    app::connect_commands(*dispatcher, app);
    timeout = g_timeout_add_seconds(
        limit_seconds,
        [](gpointer data) -> gboolean {
          static_cast<shell::App*>(data)->request_exit(3);
          return G_SOURCE_REMOVE;
        },
        &app);
    return {};
  };
  handlers.invoke = [&](shell::App& app, shell::Invocation& call) {
    if (call.command != "report") return dispatcher->invoke(call);
    const auto args = nlohmann::json::parse(call.args_json);
    for (const auto& [key, value] : args.items()) {
      reports[key] = value;
    }
    call.responder.resolve("null");
    if (done(reports)) app.request_exit(0);
    return true;
  };
  auto outcome = shell::run_gtk_app(std::move(context), {}, std::move(handlers));
  if (timeout != 0) g_source_remove(timeout);
  return outcome;
}

}  // namespace torvel::testing
