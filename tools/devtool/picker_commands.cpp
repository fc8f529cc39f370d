// picker-show: opens the recipe picker window with the program's own pages, placed as the
// settings say, and keeps it up for --hold-ms (for looking at it on a display).

#include <glib.h>

#include <iostream>

#include "app/app_config.h"
#include "app/embedded_assets.h"
#include "command_registry.h"
#include "insertion/recipe_picker.h"
#include "settings/settings_store.h"
#include "shell/builder.h"

namespace torvel::devtool {
namespace {

Result<void> picker_show(Args args) {
  // The hold is in milliseconds, the unit g_timeout_add takes, and is 3000 when the option is
  // absent.
  const auto hold = std::stoul(option_value(args, "--hold-ms").value_or("3000"));
  const auto config = app::build_app_config();
  shell::ShellContext context;
  context.identifier = config.identifier + ".picker";
  context.product_name = config.product_name;
  context.content_security_policy = config.content_security_policy;
  context.assets = [](std::string_view path) -> Result<shell::SchemeResponse> {
    auto served = app::serve_asset(app::embedded_assets(), path);
    if (!served) return fail(served.error());
    return shell::SchemeResponse{std::move(served->bytes), std::move(served->content_type)};
  };
  // Declared outside the handler because setup writes it through a reference while the GTK loop
  // runs, and it is read only after run_gtk_app returns.
  Result<void> opened;
  shell::ShellHandlers handlers;
  // Setup reports success even when the picker fails to open. The timer then still ends the run,
  // and the picker's own error is returned afterwards.
  handlers.setup = [&](shell::App& app) -> Result<void> {
    opened = insertion::open_recipe_picker(app, [] { return settings::load_settings(); });
    // GLib takes a plain function pointer, so the lambda captures nothing and gets the app through
    // the data pointer. G_SOURCE_REMOVE makes the timer fire once.
    g_timeout_add(
        hold,
        [](gpointer data) -> gboolean {
          static_cast<shell::App*>(data)->request_exit(0);
          return G_SOURCE_REMOVE;
        },
        &app);
    return {};
  };
  auto outcome = shell::run_gtk_app(std::move(context), {}, std::move(handlers));
  if (!outcome) return fail(outcome.error().message);
  if (!opened) return fail(opened.error());
  std::cout << "{\"shown\":true}\n";
  return {};
}

TORVEL_DEVTOOL_COMMAND("picker-show", "[--hold-ms N]", picker_show);

}  // namespace
}  // namespace torvel::devtool
