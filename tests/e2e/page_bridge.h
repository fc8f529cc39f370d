#pragma once

// The page side of the command bridge for test pages: the same contract the front end's bindings
// use. A test page's script starts with it and then calls `invoke(cmd, args)` and fills
// `listeners` (event name to a list of handlers).

#include <string>

namespace torvel::testing {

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
