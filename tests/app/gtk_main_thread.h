#pragma once

// For tests that drive the GTK program from their own thread: running a step on the program's
// main thread, and starting the desktop runtime there.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <type_traits>

#include "app/desktop_runtime.h"
#include "settings/app_settings.h"
#include "shell/app.h"

namespace torvel::testing {

// Runs `body` on the program's main thread and waits for it; its value, if it has one.
template <typename F>
auto on_main(shell::App& app, F&& body) {
  std::promise<decltype(body())> done;
  app.run_on_main([&] {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      done.set_value();
    } else {
      done.set_value(body());
    }
  });
  return done.get_future().get();
}

// The desktop runtime with default settings, started on the main thread; nothing (and a test
// failure saying why) when it cannot start.
inline std::shared_ptr<app::DesktopRuntime> start_runtime_on_main(shell::App& app) {
  auto started = on_main(app, [&] {
    return app::start_desktop_runtime(
        app, {}, [] { return Result<settings::AppSettings>(settings::AppSettings{}); });
  });
  EXPECT_TRUE(started) << started.error().message;
  return started ? *started : nullptr;
}

}  // namespace torvel::testing
