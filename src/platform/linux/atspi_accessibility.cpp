// AT-SPI 2 reads on one worker thread. A caller waits at most kAccessibilityTimeout; a query that
// is still running then keeps the worker, and later queries answer "unknown" at once until it
// returns, so no more than one thread is ever stuck on the bus.

#include <atspi/atspi.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>

#include "core/regex.h"
#include "core/text.h"
#include "core/thread.h"
#include "platform/accessibility.h"

namespace torvel::platform {
namespace {

constexpr int kNodeBudget = 4000;

struct Unref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

void clear(GError*& error) {
  if (error != nullptr) g_error_free(error);
  error = nullptr;
}

std::optional<std::string> text_of(AtspiAccessible* node) {
  Ref<AtspiText> text(atspi_accessible_get_text_iface(node));
  if (!text) return std::nullopt;
  GError* error = nullptr;
  gchar* value = atspi_text_get_text(text.get(), 0, -1, &error);
  clear(error);
  if (value == nullptr) return std::nullopt;
  std::string result(value);
  g_free(value);
  if (trim(result).empty()) return std::nullopt;
  return result;
}

bool has_state(AtspiAccessible* node, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(node));
  return states && atspi_state_set_contains(states.get(), state);
}

// Depth-first over the tree, within a node budget; stops when visit returns true.
void walk(AtspiAccessible* node, int& budget, const std::function<bool(AtspiAccessible*)>& visit,
          bool& done) {
  if (done || budget-- <= 0) return;
  if (visit(node)) {
    done = true;
    return;
  }
  GError* error = nullptr;
  int count = atspi_accessible_get_child_count(node, &error);
  clear(error);
  for (int i = 0; i < count && !done; ++i) {
    Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, &error));
    clear(error);
    if (child) walk(child.get(), budget, visit, done);
  }
}

Ref<AtspiAccessible> application_of(std::uint32_t process_id) {
  Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
  if (!desktop || process_id == 0) return nullptr;
  GError* error = nullptr;
  int count = atspi_accessible_get_child_count(desktop.get(), &error);
  clear(error);
  for (int i = 0; i < count; ++i) {
    Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
    clear(error);
    if (!app) continue;
    guint pid = atspi_accessible_get_process_id(app.get(), &error);
    clear(error);
    if (pid == process_id) return app;
  }
  return nullptr;
}

bool looks_like_address(std::string_view value) {
  static const auto pattern = Regex::compile(R"(^(https?|file)://|^[\w.-]+\.[A-Za-z]{2,}(/|$))",
                                             RegexOptions{.case_insensitive = true});
  return pattern && pattern->is_match(value);
}

class AtspiAccessibility final : public Accessibility {
 public:
  ~AtspiAccessibility() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    // A worker stuck on the bus is left to the end of the process.
    if (worker_.joinable()) worker_.detach();
  }

  std::optional<std::string> browser_address(WindowHandle, std::uint32_t process_id) override {
    auto result = run([process_id]() -> Result<std::string> {
      auto app = application_of(process_id);
      if (!app) return fail("application-not-found");
      std::optional<std::string> found;
      int budget = kNodeBudget;
      bool done = false;
      walk(
          app.get(), budget,
          [&](AtspiAccessible* node) {
            if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_ENTRY) return false;
            auto value = text_of(node);
            if (!value) return false;
            std::string trimmed(trim(*value));
            if (!looks_like_address(trimmed)) return false;
            found = std::move(trimmed);
            return true;
          },
          done);
      if (!found) return fail("no-address-field");
      return *found;
    });
    if (!result) return std::nullopt;
    return *result;
  }

  Result<std::string> focused_text(WindowHandle, std::uint32_t process_id) override {
    return run([process_id]() -> Result<std::string> {
      auto app = application_of(process_id);
      if (!app) return fail("application-not-found");
      std::optional<std::string> focused;
      std::optional<std::string> any_editable;
      int budget = kNodeBudget;
      bool done = false;
      walk(
          app.get(), budget,
          [&](AtspiAccessible* node) {
            if (!has_state(node, ATSPI_STATE_EDITABLE)) return false;
            auto value = text_of(node);
            if (!value) return false;
            if (has_state(node, ATSPI_STATE_FOCUSED)) {
              focused = std::move(value);
              return true;
            }
            if (!any_editable) any_editable = std::move(value);
            return false;
          },
          done);
      if (focused) return *focused;
      if (any_editable) return *any_editable;
      return fail("no-readable-editable-text");
    });
  }

 private:
  using Query = std::function<Result<std::string>()>;

  Result<std::string> run(Query query) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto answer = promise->get_future();
    {
      std::lock_guard lock(mutex_);
      if (busy_) return fail("accessibility-busy", ErrorKind::Timeout);
      if (!worker_.joinable()) {
        auto thread = spawn_named_thread("Torvel.Accessibility", [this] { serve(); });
        if (!thread) return fail("accessibility-unavailable");
        worker_ = std::move(*thread);
      }
      busy_ = true;
      pending_.emplace_back([query = std::move(query), promise](bool bus_ready) {
        promise->set_value(bus_ready ? query() : fail("accessibility-unavailable"));
      });
    }
    wake_.notify_all();
    if (answer.wait_for(kAccessibilityTimeout) != std::future_status::ready) {
      return fail("accessibility-timeout", ErrorKind::Timeout);
    }
    return answer.get();
  }

  void serve() {
    bool ready = atspi_init() >= 0;
    if (ready) atspi_set_timeout(1500, 1500);
    for (;;) {
      std::function<void(bool)> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !pending_.empty(); });
        if (stop_) return;
        job = std::move(pending_.front());
        pending_.pop_front();
      }
      job(ready);
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(bool)>> pending_;
  bool busy_ = false;
  bool stop_ = false;
  NamedThread worker_;
};

}  // namespace

std::unique_ptr<Accessibility> make_atspi_accessibility() {
  return std::make_unique<AtspiAccessibility>();
}

}  // namespace torvel::platform
