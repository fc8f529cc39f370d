// A dictation hotkey saved through the settings reaches the running XInput2 hook at once: on a
// private X server, the program's save_settings command changes the hotkey, and then the new
// combination activates dictation while the old one no longer does.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/command_wiring.h"
#include "app/desktop_runtime.h"
#include "app/dictation_wiring.h"
#include "app/runtime_commands.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "fixtures/private_display.h"
#include "fixtures/temp_data_folder.h"
#include "gtk_test_display.h"
#include "platform/credential_store.h"
#include "platform/fake/fake_credential_store.h"
#include "platform/fake/fakes.h"
#include "settings/settings_store.h"
#include "shell/builder.h"

namespace torvel::app {
namespace {

using namespace std::chrono_literals;

struct Answer {
  bool ok = false;
  std::string text;
};

// The events the hook sent, as the controller loop would receive them.
struct ReceivedKeys {
  std::mutex mutex;
  std::vector<dictation::HotkeyEvent> events;

  std::vector<dictation::HotkeyEvent> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

class RuntimeHotkeyDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is missing";
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    auto display = testing::gtk_test_display();
    if (!display) GTEST_SKIP() << display.error().message;
    display_ = *display;
    previous_store_ =
        platform::use_credential_store(std::make_shared<platform::FakeCredentialStore>());
  }
  void TearDown() override {
    platform::use_credential_store(previous_store_);
    if (old_display_) {
      setenv("DISPLAY", old_display_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

  // Keys typed on the private display go through XTest, as a keyboard's would.
  void press(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"keydown"};
    args.insert(args.end(), keys.begin(), keys.end());
    EXPECT_TRUE(display_->run("xdotool", args).has_value());
    args[0] = "keyup";
    EXPECT_TRUE(display_->run("xdotool", args).has_value());
  }

  testing::TempDataFolder folder_;
  const testing::PrivateDisplay* display_ = nullptr;
  std::optional<std::string> old_display_;
  std::shared_ptr<platform::CredentialStore> previous_store_;
};

// The hook's events after a key combination: waits for `expected` of them (or 1 s when none are
// expected), then a little longer for stragglers.
std::vector<dictation::HotkeyEvent> events_after(ReceivedKeys& keys, std::size_t expected) {
  std::vector<dictation::HotkeyEvent> seen;
  // A press and its release can lie far apart on a busy machine: up to 10 s for the ones
  // expected, then a moment more for any that should not come.
  const auto deadline = std::chrono::steady_clock::now() + (expected > 0 ? 10s : 1s);
  while (std::chrono::steady_clock::now() < deadline) {
    auto more = keys.take();
    seen.insert(seen.end(), more.begin(), more.end());
    if (expected > 0 && seen.size() >= expected) break;
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(300ms);
  auto more = keys.take();
  seen.insert(seen.end(), more.begin(), more.end());
  return seen;
}

TEST_F(RuntimeHotkeyDesktop, ASavedHotkeyTakesEffectInTheRunningHookWithoutARestart) {
  using dictation::HotkeyEvent;
  commands::CommandServices services = app_command_services();
  services.autostart = std::make_shared<platform::FakeAutostart>();
  commands::Dispatcher dispatcher(std::move(services));
  auto keys = std::make_shared<ReceivedKeys>();

  DictationThreads threads;
  std::shared_ptr<dictation::HotkeyHookShared> hook;
  threads.start_keyboard_hook = [&hook](const settings::HotkeyConfig& hotkey) {
    return start_xinput_keyboard_hook(hotkey, hook);
  };
  // The controller loop's place: it only records what the hook sends.
  threads.start_controller = [&hook, keys](ControllerLoopContext loop) -> Result<NamedThread> {
    if (!hook) return fail("no keyboard hook");
    return spawn_named_thread("Torvel.Shell.DesktopRuntime", [shared = hook, keys, loop] {
      while (loop.running->load()) {
        if (auto event = shared->events.receive_until(std::chrono::steady_clock::now() + 50ms)) {
          std::lock_guard lock(keys->mutex);
          keys->events.push_back(*event);
        }
      }
    });
  };

  std::thread script;
  shell::ShellHandlers handlers;
  handlers.invoke = [&dispatcher](shell::App&, shell::Invocation& call) {
    return dispatcher.invoke(call);
  };
  handlers.setup = [&](shell::App& app) -> Result<void> {
    connect_commands(dispatcher, app);
    auto runtime = start_desktop_runtime(app, threads, [] { return settings::load_settings(); });
    if (!runtime) return fail(runtime.error());
    app.state().manage(std::move(*runtime));
    connect_runtime_commands(dispatcher, app);

    script = std::thread([&, &app = app] {
      auto call = [&](const std::string& name, const std::string& args) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        shell::Invocation invocation{name, args, "main",
                                     shell::Responder(name, [promise](bool ok, std::string text) {
                                       promise->set_value(Answer{ok, std::move(text)});
                                     })};
        EXPECT_TRUE(dispatcher.invoke(invocation)) << name;
        if (future.wait_for(30s) != std::future_status::ready) return Answer{false, "no answer"};
        return future.get();
      };

      {
        SCOPED_TRACE("the saved default, Ctrl + Super held, activates and deactivates");
        press({"ctrl", "super"});
        EXPECT_EQ(events_after(*keys, 2),
                  (std::vector<HotkeyEvent>{HotkeyEvent::Activated, HotkeyEvent::Deactivated}));
      }

      auto snapshot = call("load_fast_setup_snapshot", "{}");
      ASSERT_TRUE(snapshot.ok) << snapshot.text;
      auto parsed = json::parse(snapshot.text);
      ASSERT_TRUE(parsed);
      json::Value settings = *parsed->find("settings");
      json::Value* hotkey = settings.find("hotkey");
      ASSERT_NE(hotkey, nullptr);
      // Ctrl + Alt + F9, held.
      *hotkey->find("virtualKey") = json::Value(std::uint64_t{0x78});
      *hotkey->find("alt") = json::Value(true);
      auto saved =
          call("save_settings", json::to_string(json::Value(json::Object{{"settings", settings}})));
      ASSERT_TRUE(saved.ok) << saved.text;

      {
        SCOPED_TRACE("the old combination does nothing any more");
        press({"ctrl", "super"});
        EXPECT_EQ(events_after(*keys, 0), std::vector<HotkeyEvent>{});
      }
      {
        SCOPED_TRACE("the new one activates dictation");
        press({"ctrl", "alt", "F9"});
        EXPECT_EQ(events_after(*keys, 2),
                  (std::vector<HotkeyEvent>{HotkeyEvent::Activated, HotkeyEvent::Deactivated}));
      }
      app.run_on_main([&app] { app.request_exit(0); });
    });
    return {};
  };
  shell::ShellContext context;
  context.identifier = "torvel.hotkey.test";
  context.product_name = "Torvel";
  auto outcome = shell::run_gtk_app(std::move(context), {}, handlers);
  if (script.joinable()) script.join();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(outcome->fatal.has_value());
}

}  // namespace
}  // namespace torvel::app
