// AT-SPI 2 reads. All libatspi calls run on the accessibility worker (atspi_worker.h). The field
// with the keyboard focus is followed through the bus's focus events, so reading it costs a few
// calls however large the page around it is; the tree is searched only when no focus event has
// been seen for the process (focus that moved before Torvel started listening), and the field
// found is then followed too.

#include <atspi/atspi.h>

#include <functional>
#include <memory>

#include "core/regex.h"
#include "core/text.h"
#include "platform/accessibility.h"
#include "platform/linux/atspi_worker.h"

namespace torvel::platform {
namespace {

constexpr int kNodeBudget = 4000;
// Editable fields looked at when the focused one has no text.
constexpr int kEditableMatches = 64;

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

// The focused accessible as the last focus event named it. Worker thread only.
Ref<AtspiAccessible>& followed_focus() {
  static auto* slot = new Ref<AtspiAccessible>();
  return *slot;
}

void on_focus_event(AtspiEvent* event, void*) {
  if (event->source != nullptr && event->detail1 == 1) {
    followed_focus().reset(ATSPI_ACCESSIBLE(g_object_ref(event->source)));
  }
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void listen_for_focus(bool bus_ready) {
  static bool listening = false;
  if (!bus_ready || listening) return;
  AtspiEventListener* listener = atspi_event_listener_new(on_focus_event, nullptr, nullptr);
  GError* error = nullptr;
  listening = atspi_event_listener_register(listener, "object:state-changed:focused", &error);
  clear(error);
  // Kept for the life of the process: the registration holds it.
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

std::optional<std::size_t> caret_of(AtspiAccessible* node) {
  Ref<AtspiText> text(atspi_accessible_get_text_iface(node));
  if (!text) return std::nullopt;
  GError* error = nullptr;
  const gint caret = atspi_text_get_caret_offset(text.get(), &error);
  const bool failed = error != nullptr;
  clear(error);
  if (failed || caret < 0) return std::nullopt;
  return static_cast<std::size_t>(caret);
}

bool has_state(AtspiAccessible* node, AtspiStateType state) {
  Ref<AtspiStateSet> states(atspi_accessible_get_state_set(node));
  return states && atspi_state_set_contains(states.get(), state);
}

std::uint32_t process_of(AtspiAccessible* node) {
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(node, &error);
  const bool failed = error != nullptr;
  clear(error);
  return failed ? 0 : pid;
}

// Depth-first over the tree, within a node budget; stops when visit returns true, and early when
// an urgent query waits (ask then fails the query).
void walk(AtspiAccessible* node, int& budget, const std::function<bool(AtspiAccessible*)>& visit,
          bool& done) {
  if (done || budget-- <= 0 || atspi::query_should_yield()) return;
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
  for (int i = 0; i < count && !atspi::query_should_yield(); ++i) {
    Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, &error));
    clear(error);
    if (!app) continue;
    if (process_of(app.get()) == process_id) return app;
  }
  return nullptr;
}

// The objects below `root` in the given state, in tree order, searched inside the application
// in one call where it offers that (most toolkits do); nothing when it does not.
std::optional<std::vector<Ref<AtspiAccessible>>> matches_in_state(AtspiAccessible* root,
                                                                  AtspiStateType state, int count) {
  Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(root));
  if (!collection) return std::nullopt;
  Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
  atspi_state_set_add(states.get(), state);
  Ref<AtspiMatchRule> rule(atspi_match_rule_new(
      states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
      ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
  GError* error = nullptr;
  GArray* found = atspi_collection_get_matches(
      collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, count, TRUE, &error);
  const bool failed = error != nullptr;
  clear(error);
  if (failed || found == nullptr) {
    if (found != nullptr) g_array_free(found, TRUE);
    return std::nullopt;
  }
  std::vector<Ref<AtspiAccessible>> out;
  for (guint i = 0; i < found->len; ++i) {
    out.emplace_back(g_array_index(found, AtspiAccessible*, i));
  }
  g_array_free(found, TRUE);
  return out;
}

// The process's object with the keyboard focus: the followed one while it still has the focus,
// else found in the application's tree (and followed from then on).
Ref<AtspiAccessible> focused_object(std::uint32_t process_id) {
  auto& followed = followed_focus();
  if (followed) {
    // The state must be fresh: it decides whether the followed object still has the focus.
    atspi_accessible_clear_cache(followed.get());
    if (process_of(followed.get()) == process_id &&
        has_state(followed.get(), ATSPI_STATE_FOCUSED)) {
      return Ref<AtspiAccessible>(ATSPI_ACCESSIBLE(g_object_ref(followed.get())));
    }
  }
  auto app = application_of(process_id);
  if (!app) return nullptr;
  Ref<AtspiAccessible> found;
  if (auto matches = matches_in_state(app.get(), ATSPI_STATE_FOCUSED, 1)) {
    if (!matches->empty()) found = std::move(matches->front());
  } else {
    int budget = kNodeBudget;
    bool done = false;
    walk(
        app.get(), budget,
        [&](AtspiAccessible* node) {
          if (!has_state(node, ATSPI_STATE_FOCUSED)) return false;
          found.reset(ATSPI_ACCESSIBLE(g_object_ref(node)));
          return true;
        },
        done);
  }
  if (found) followed.reset(ATSPI_ACCESSIBLE(g_object_ref(found.get())));
  return found;
}

bool is_password_field(AtspiAccessible* node) {
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(node, &error);
  const bool failed = error != nullptr;
  clear(error);
  // A field that does not say what it is may be one.
  return failed || role == ATSPI_ROLE_PASSWORD_TEXT;
}

// The first editable field of the application that holds text, in tree order; password fields
// are passed over.
std::optional<FieldText> first_editable_text(std::uint32_t process_id) {
  auto app = application_of(process_id);
  if (!app) return std::nullopt;
  if (auto matches = matches_in_state(app.get(), ATSPI_STATE_EDITABLE, kEditableMatches)) {
    for (const auto& node : *matches) {
      if (atspi::query_should_yield()) return std::nullopt;
      if (is_password_field(node.get())) continue;
      if (auto value = text_of(node.get()))
        return FieldText{std::move(*value), caret_of(node.get())};
    }
    return std::nullopt;
  }
  std::optional<FieldText> found;
  int budget = kNodeBudget;
  bool done = false;
  walk(
      app.get(), budget,
      [&](AtspiAccessible* node) {
        if (!has_state(node, ATSPI_STATE_EDITABLE) || is_password_field(node)) return false;
        auto value = text_of(node);
        if (!value) return false;
        found = FieldText{std::move(*value), caret_of(node)};
        return true;
      },
      done);
  return found;
}

bool looks_like_address(std::string_view value) {
  static const auto pattern = Regex::compile(R"(^(https?|file)://|^[\w.-]+\.[A-Za-z]{2,}(/|$))",
                                             RegexOptions{.case_insensitive = true});
  return pattern && pattern->is_match(value);
}

// Runs a query on the worker; its answer is shared, since a query that outlives its caller's
// wait still writes it. A routine query that an urgent one overtook may have stopped half-way,
// so whatever it found is not taken: it fails with "accessibility-yielded".
template <typename T>
Result<T> ask(std::function<Result<T>()> query,
              std::chrono::milliseconds limit = kAccessibilityTimeout,
              atspi::QueryUrgency urgency = atspi::QueryUrgency::Routine) {
  auto answer = std::make_shared<std::optional<Result<T>>>();
  auto ran = atspi::run_on_worker(
      [answer, query = std::move(query)](bool bus_ready) {
        listen_for_focus(bus_ready);
        if (!bus_ready) {
          *answer = Result<T>(fail("accessibility-unavailable"));
          return;
        }
        auto found = query();
        *answer = atspi::query_should_yield() ? Result<T>(fail("accessibility-yielded"))
                                              : std::move(found);
      },
      limit, urgency);
  if (!ran) return fail(ran.error());
  if (!*answer) return fail("accessibility-unavailable");
  return std::move(**answer);
}

class AtspiAccessibility final : public Accessibility {
 public:
  AtspiAccessibility() {
    // Focus events are only seen once listened for: start at once, not at the first read.
    atspi::post_to_worker(listen_for_focus);
  }

  std::optional<std::string> browser_address(WindowHandle, std::uint32_t process_id) override {
    auto result = ask<std::string>([process_id]() -> Result<std::string> {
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

  Result<FieldText> focused_text(WindowHandle, std::uint32_t process_id) override {
    return ask<FieldText>([process_id]() -> Result<FieldText> {
      auto focused = focused_object(process_id);
      // Not even its bullets: a toolkit may give a password field's text in clear.
      if (focused && is_password_field(focused.get())) return fail("focused-password-field");
      if (focused && has_state(focused.get(), ATSPI_STATE_EDITABLE)) {
        if (auto value = text_of(focused.get())) {
          return FieldText{std::move(*value), caret_of(focused.get())};
        }
      }
      if (auto any = first_editable_text(process_id)) return std::move(*any);
      return fail("no-readable-editable-text");
    });
  }

  PasswordCheck focused_field_is_password(WindowHandle window, std::uint32_t process_id,
                                          std::chrono::milliseconds limit) override {
    std::string field;
    return focused_password_field(window, process_id, limit, field);
  }

  PasswordCheck focused_password_field(WindowHandle, std::uint32_t process_id,
                                       std::chrono::milliseconds limit,
                                       std::string& field) override {
    field.clear();
    // Written by the worker, read once the answer is in (the query may outlive the wait).
    auto named = std::make_shared<std::string>();
    auto result = ask<PasswordCheck>(
        [process_id, named]() -> Result<PasswordCheck> {
          // A program not on the bus, or nothing focused in it, cannot tell.
          auto focused = focused_object(process_id);
          if (!focused) return PasswordCheck::NotExposed;
          const AtspiObject* object = ATSPI_OBJECT(focused.get());
          if (object->app != nullptr && object->app->bus_name != nullptr && object->path != nullptr)
            *named = std::string(object->app->bus_name) + object->path;
          GError* error = nullptr;
          const AtspiRole role = atspi_accessible_get_role(focused.get(), &error);
          const bool failed = error != nullptr;
          clear(error);
          // The field is there but did not say what it is.
          if (failed) return PasswordCheck::NoAnswer;
          return role == ATSPI_ROLE_PASSWORD_TEXT ? PasswordCheck::Password
                                                  : PasswordCheck::NotPassword;
        },
        limit, atspi::QueryUrgency::Urgent);
    if (result) {
      field = *named;
      return *result;
    }
    // "accessibility-unavailable": no bus, or no worker. A time-out while the worker is still
    // reaching the bus (just after the start) leaves the field unknown: it may be a password
    // field.
    if (result.error().message == "accessibility-unavailable") return PasswordCheck::NotExposed;
    return atspi::bus_reached().value_or(true) ? PasswordCheck::NoAnswer
                                               : PasswordCheck::NotExposed;
  }
};

}  // namespace

std::unique_ptr<Accessibility> make_atspi_accessibility() {
  return std::make_unique<AtspiAccessibility>();
}

}  // namespace torvel::platform
