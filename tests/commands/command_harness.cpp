/*
 * Sends a command through the dispatcher and blocks the calling test until its answer arrives,
 * while events the dispatcher emits are collected under a mutex. It also swaps in a fake
 * credential store for the whole test run.
 */
#include "commands/command_harness.h"

#include <future>

#include <gtest/gtest.h>

#include "commands/minimal_desktop.h"
#include "platform/credential_store.h"
#include "platform/fake/fake_credential_store.h"

namespace torvel::testing {

// With started false, the managers are not marked ready and no desktop is filled in, which leaves
// the state before start-up.
CommandHarness::CommandHarness(commands::CommandServices services, bool started) {
  dispatcher_ = std::make_unique<commands::Dispatcher>(
      std::move(services), [this](const std::string& name, const std::string& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back({name, payload});
      });
  if (started) {
    auto& context = dispatcher_->context();
    // A desktop passed in through the services is kept; the minimal one only fills the gap.
    if (!context.services().desktop) {
      context.set_desktop(commands::minimal_desktop_services(context));
    }
    context.set_managers_ready(true);
  }
}

std::optional<Answer> CommandHarness::call(const std::string& name, const std::string& args_json,
                                           const std::string& window) {
  // Shared with the responder, so an answer that comes after the timeout below still finds a live
  // promise.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  shell::Invocation invocation{
      name, args_json, window, shell::Responder(name, [promise](bool ok, std::string text) {
        promise->set_value(Answer{ok, std::move(text), std::this_thread::get_id()});
      })};
  if (!dispatcher_->invoke(invocation)) return std::nullopt;
  // A timeout gives a failed answer with a default thread id, which keeps it distinct from the
  // empty result for an unhandled name.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return Answer{false, "no answer within 30 s", {}};
  }
  return future.get();
}

std::vector<RecordedEvent> CommandHarness::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void CommandHarness::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace torvel::testing

namespace {

// Every command test reads the credential store through the snapshot's key check: a fake one, so
// no test ever talks to (or waits on) a keyring of the machine or of the test session.
class FakeKeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    previous_ = torvel::platform::use_credential_store(
        std::make_shared<torvel::platform::FakeCredentialStore>());
  }
  void TearDown() override { torvel::platform::use_credential_store(previous_); }

 private:
  std::shared_ptr<torvel::platform::CredentialStore> previous_;
};

// Runs during static initialisation, before the tests start; GoogleTest takes ownership of the
// environment and deletes it.
const auto* const kFakeKeyring = ::testing::AddGlobalTestEnvironment(new FakeKeyringEnvironment);

}  // namespace
