#pragma once

// The page side of the command bridge for test pages: the same contract the front end's bindings
// use. A test page's script starts with it and then calls `invoke(cmd, args)` and fills
// `listeners` (event name to a list of handlers).

#include <glib.h>

#include <string>

#include "app/app_config.h"
#include "shell/builder.h"

namespace torvel::testing {

// A program with one 400 x 300 main window showing the test's "index.html", under the program's
// content security policy; the caller adds the assets.
inline shell::ShellContext test_page_context(std::string identifier, std::string title) {
  shell::ShellContext context;
  context.identifier = std::move(identifier);
  context.product_name = "Torvel";
  shell::WindowConfig window;
  window.label = "main";
  window.page = "index.html";
  window.title = std::move(title);
  window.size = {400, 300};
  context.windows = {window};
  context.content_security_policy = app::build_app_config().content_security_policy;
  return context;
}

// The exit code a test program ends with when its time runs out.
inline constexpr int kTimedOut = 3;

// Ends the program with kTimedOut after `seconds`; the timer's id, for remove_timer.
inline guint exit_after(shell::App& app, guint seconds) {
  return g_timeout_add_seconds(
      seconds,
      [](gpointer data) -> gboolean {
        static_cast<shell::App*>(data)->request_exit(kTimedOut);
        return G_SOURCE_REMOVE;
      },
      &app);
}

// Removes a timer that may have fired already.
inline void remove_timer(guint id) {
  if (id != 0 && g_main_context_find_source_by_id(nullptr, id) != nullptr) g_source_remove(id);
}

inline const std::string kPageBridgeScript = R"(
const pending = new Map();
const listeners = new Map();
let next = 1;
window.__TORVEL__ = {
  resolve(id, value) { const p = pending.get(id); pending.delete(id); if (p) p.resolve(value); },
  reject(id, error) { const p = pending.get(id); pending.delete(id); if (p) p.reject(error); },
  emit(event, payload) { for (const f of listeners.get(event) || []) f(payload); },
};
function invoke(cmd, args) {
  const id = next++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.torvel.postMessage(JSON.stringify({ id, cmd, args }));
  });
}
)";

}  // namespace torvel::testing
