/*
 * Replaces desktop services with objects that record each request in public members and succeed
 * unless the test has set a failure. Where the real service would call back, the fake keeps the
 * handler and the test fires it, through deliver() for a second start and press() for a shortcut.
 * Apart from the session lock nothing here is synchronised, so use each fake from one thread at a
 * time.
 */
#pragma once

// In-memory stand-ins for the platform services, for tests.

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/autostart.h"
#include "platform/global_shortcut.h"
#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/session_lock.h"
#include "platform/single_instance.h"

namespace torvel::platform {

class FakeNotifier final : public Notifier {
 public:
  Result<void> show(const std::string& title, const std::string& body) override {
    // Recorded even when the call then fails, so `shown` counts attempts.
    shown.emplace_back(title, body);
    if (failure) return fail(*failure);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> shown;
  std::optional<std::string> failure;
};

class FakeOpener final : public Opener {
 public:
  Result<void> open_url(const std::string& url) override {
    // A refused address is not recorded, so `opened` holds only accepted ones, mixed in call order
    // with the paths from open_path(), which are not checked.
    if (!is_openable_url(url)) return fail("Not allowed to open " + url + ".");
    opened.push_back(url);
    return {};
  }
  Result<void> open_path(const std::string& path) override {
    opened.push_back(path);
    return {};
  }
  Result<void> reveal_item(const std::string& path) override {
    revealed.push_back(path);
    return {};
  }
  std::vector<std::string> opened;
  std::vector<std::string> revealed;
};

class FakeAutostart final : public Autostart {
 public:
  Result<void> enable() override {
    enabled = true;
    return {};
  }
  Result<void> disable() override {
    enabled = false;
    return {};
  }
  Result<bool> is_enabled() override { return enabled; }
  bool enabled = false;
};

// Primary unless `running` is set; a later start can be simulated with deliver().
class FakeSingleInstance final : public SingleInstance {
 public:
  Result<InstanceOutcome> acquire(const std::string&, const SecondStart& self,
                                  SecondStartHandler on_second_start) override {
    if (running) {
      // Plays the later start: its data is kept for the test, the claim is null and the handler is
      // dropped, so deliver() has no new handler to call.
      handed_over.push_back(self);
      return InstanceOutcome{InstanceRole::HandedOver, nullptr};
    }
    handler = std::move(on_second_start);
    return InstanceOutcome{InstanceRole::Primary, std::make_unique<InstanceClaim>()};
  }
  void deliver(SecondStart start) {
    if (handler) handler(std::move(start));
  }
  bool running = false;
  std::vector<SecondStart> handed_over;
  SecondStartHandler handler;
};

// Holds shortcuts in a list; `taken` lists the combinations "another program" holds.
class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit FakeGlobalShortcuts(ShortcutHandler handler = {}) : handler(std::move(handler)) {}
  Result<void> register_shortcut(const Shortcut& shortcut) override {
    // Compares the key and all three modifiers: with Ctrl+KeyR taken, Ctrl+Shift+KeyR can still be
    // registered.
    for (const auto& held : taken) {
      if (held == shortcut) return fail(shortcut_text(shortcut) + " is held by another program.");
    }
    registered.push_back(shortcut);
    return {};
  }
  Result<void> unregister_all() override {
    ++unregister_calls;
    // The list is emptied before the failure is reported, so press() reaches no handler even after
    // a failed call.
    registered.clear();
    if (unregister_failure) return fail(*unregister_failure);
    return {};
  }
  // Delivers a key event as the service would, when the shortcut is registered.
  void press(const Shortcut& shortcut, ShortcutState state = ShortcutState::Pressed) {
    // The handler runs inside this loop, so it must not register or unregister shortcuts, which
    // would invalidate the iteration. A combination registered twice calls it twice.
    for (const auto& held : registered) {
      if (held == shortcut && handler) handler(shortcut, state);
    }
  }

  ShortcutHandler handler;
  std::vector<Shortcut> registered;
  std::vector<Shortcut> taken;
  std::optional<std::string> unregister_failure;
  int unregister_calls = 0;
};

// A session whose lock state the test sets; any thread may set or read it.
class FakeSessionLock final : public SessionLock {
 public:
  std::optional<std::string_view> locked_reason() const override {
    std::lock_guard lock(mutex_);
    return reason_;
  }
  // `reason` must outlive the fake: a literal.
  void set(std::optional<std::string_view> reason) {
    // Guards the view itself, not the characters it points to, which readers go on using after the
    // lock is released.
    std::lock_guard lock(mutex_);
    reason_ = reason;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string_view> reason_;
};

}  // namespace torvel::platform
