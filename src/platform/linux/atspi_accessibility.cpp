// Reads of other programs' fields over the accessibility bus (atspi_bus.h). Each read runs on its
// caller's thread with calls of its own, so the password check at a dictation's start never waits
// behind a post-insertion watch or a browser-address read. The field with the keyboard focus is
// known from the programs' focus events and checked with two calls made together; a program's
// tree is searched only when no focus event has been seen for it, by the program itself where it
// offers a search, else walked a level at a time within a budget of objects and time.

#include <deque>
#include <functional>

#include "core/regex.h"
#include "core/text.h"
#include "platform/accessibility.h"
#include "platform/linux/atspi_bus.h"
#include "platform/linux/atspi_objects.h"

namespace torvel::platform {
namespace {

using namespace atspi;
using namespace std::chrono_literals;

// A search of a program's tree gives up after this long, or after this many objects walked.
constexpr auto kSearchLimit = 500ms;
constexpr int kNodeBudget = 4000;
// Calls sent together by a walk.
constexpr std::size_t kWalkBatch = 96;
// Editable fields looked at when the focused one has no text; address fields looked at.
constexpr int kEditableMatches = 64;
constexpr int kEntryMatches = 32;

// An object with what it says of itself.
struct Described {
  ObjectRef object;
  std::uint32_t role = 0;
  States states = 0;
};

Clock::time_point search_deadline(Clock::time_point deadline) {
  return std::min(deadline, Clock::now() + kSearchLimit);
}

// The role and states of each object, asked together; a failed answer fails the whole with the
// first failure, since a field that does not say what it is may be a password field.
Result<std::vector<Described>> describe(GDBusConnection* connection,
                                        const std::vector<ObjectRef>& objects,
                                        Clock::time_point deadline) {
  std::vector<Call> calls;
  for (const auto& object : objects) {
    calls.push_back(role_call(object));
    calls.push_back(states_call(object));
  }
  auto answers = call_all(connection, std::move(calls), deadline, nullptr);
  std::vector<Described> described;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    auto& role = answers[2 * i];
    auto& states = answers[2 * i + 1];
    if (!role) return fail(role.error());
    if (!states) return fail(states.error());
    described.push_back(Described{objects[i], role_in(*role), states_in(*states)});
  }
  return described;
}

// Walks the tree below `root` a level at a time until `visit` says it found what it looks for;
// false when it walked everything within the budget and found nothing. Fails when the deadline
// passed first.
Result<bool> walk(GDBusConnection* connection, const ObjectRef& root,
                  const std::function<bool(const Described&)>& visit, Clock::time_point deadline) {
  std::deque<ObjectRef> level{root};
  int budget = kNodeBudget;
  while (!level.empty() && budget > 0) {
    std::vector<ObjectRef> batch;
    while (!level.empty() && batch.size() < kWalkBatch && budget > 0) {
      batch.push_back(std::move(level.front()));
      level.pop_front();
      --budget;
    }
    std::vector<Call> calls;
    for (const auto& object : batch) {
      calls.push_back(role_call(object));
      calls.push_back(states_call(object));
      calls.push_back(children_call(object));
    }
    auto answers = call_all(connection, std::move(calls), deadline, nullptr);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto& role = answers[3 * i];
      auto& states = answers[3 * i + 1];
      auto& children = answers[3 * i + 2];
      if (!role && role.error().kind == ErrorKind::Timeout) return fail(role.error());
      if (role && states && visit(Described{batch[i], role_in(*role), states_in(*states)})) {
        return true;
      }
      if (children) {
        for (auto& child : objects_in(*children))
          level.push_back(std::move(child));
      }
    }
  }
  return false;
}

// The objects below `root` matching the search, found by the program, else by a walk.
Result<std::vector<Described>> search(GDBusConnection* connection, const ObjectRef& root,
                                      States states, std::vector<std::uint32_t> roles, int count,
                                      Clock::time_point deadline) {
  auto found = call(connection, matches_call(root, states, roles, count), deadline, nullptr);
  if (found) return describe(connection, objects_in(*found), deadline);
  if (!search_unsupported(found.error())) return fail(found.error());
  std::vector<Described> matches;
  auto walked = walk(
      connection, root,
      [&](const Described& node) {
        if ((node.states & states) != states) return false;
        if (!roles.empty() && std::find(roles.begin(), roles.end(), node.role) == roles.end()) {
          return false;
        }
        matches.push_back(node);
        return static_cast<int>(matches.size()) >= count;
      },
      deadline);
  if (!walked && matches.empty()) return fail(walked.error());
  return matches;
}

// The process's object with the keyboard focus: the one its last focus event named, while it
// still has the focus, else found in its programs' trees (and followed from then on). Nothing when
// the process is not on the bus or nothing in it has the focus.
Result<std::optional<Described>> focused_object(GDBusConnection* connection,
                                                std::uint32_t process_id,
                                                Clock::time_point deadline) {
  if (auto last = last_focus_of(connection, process_id, deadline)) {
    auto described = describe(connection, {*last}, deadline);
    if (!described && described.error().message != kGone) return fail(described.error());
    if (described && has_state(described->front().states, kStateFocused)) {
      return std::optional<Described>(std::move(described->front()));
    }
  }
  auto apps = applications_of(connection, process_id, deadline);
  if (!apps) return fail(apps.error());
  for (const auto& app : *apps) {
    auto found =
        search(connection, app, States{1} << kStateFocused, {}, 1, search_deadline(deadline));
    if (!found) return fail(found.error());
    if (!found->empty()) {
      note_focus(found->front().object);
      return std::optional<Described>(std::move(found->front()));
    }
  }
  return std::optional<Described>();
}

// The text and caret of an editable field that holds more than white space.
std::optional<FieldText> field_text(GDBusConnection* connection, const ObjectRef& object,
                                    Clock::time_point deadline) {
  std::vector<Call> calls;
  calls.push_back(text_call(object));
  calls.push_back(caret_call(object));
  auto answers = call_all(connection, std::move(calls), deadline, nullptr);
  if (!answers[0]) return std::nullopt;
  auto text = text_in(*answers[0]);
  if (!text) return std::nullopt;
  return FieldText{std::move(*text), answers[1] ? caret_in(*answers[1]) : std::nullopt};
}

// The first editable field of the process's programs that holds text, in tree order; password
// fields are passed over.
std::optional<FieldText> first_editable_text(GDBusConnection* connection, std::uint32_t process_id,
                                             Clock::time_point deadline) {
  auto apps = applications_of(connection, process_id, deadline);
  if (!apps) return std::nullopt;
  for (const auto& app : *apps) {
    auto found = search(connection, app, States{1} << kStateEditable, {}, kEditableMatches,
                        search_deadline(deadline));
    if (!found) continue;
    std::vector<Call> texts;
    std::vector<const Described*> asked;
    for (const auto& field : *found) {
      if (field.role == kRolePasswordText) continue;
      texts.push_back(text_call(field.object));
      asked.push_back(&field);
    }
    auto answers = call_all(connection, std::move(texts), deadline, nullptr);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      if (!answers[i] || !text_in(*answers[i])) continue;
      return field_text(connection, asked[i]->object, deadline);
    }
  }
  return std::nullopt;
}

bool looks_like_address(std::string_view value) {
  static const auto pattern = Regex::compile(R"(^(https?|file)://|^[\w.-]+\.[A-Za-z]{2,}(/|$))",
                                             RegexOptions{.case_insensitive = true});
  return pattern && pattern->is_match(value);
}

class BusAccessibility final : public Accessibility {
 public:
  // Focus events are only seen once listened for: from the start, not from the first read.
  BusAccessibility() { start_bus_client(); }

  std::optional<std::string> browser_address(WindowHandle, std::uint32_t process_id) override {
    const auto deadline = Clock::now() + kAccessibilityTimeout;
    auto connection = bus_connection(deadline);
    if (!connection) return std::nullopt;
    auto apps = applications_of(connection->get(), process_id, deadline);
    if (!apps) return std::nullopt;
    for (const auto& app : *apps) {
      auto entries =
          search(connection->get(), app, 0, {kRoleEntry}, kEntryMatches, search_deadline(deadline));
      if (!entries) continue;
      std::vector<Call> texts;
      for (const auto& entry : *entries)
        texts.push_back(text_call(entry.object));
      for (auto& answer : call_all(connection->get(), std::move(texts), deadline, nullptr)) {
        if (!answer) continue;
        auto value = text_in(*answer);
        if (!value) continue;
        std::string trimmed(trim(*value));
        if (looks_like_address(trimmed)) return trimmed;
      }
    }
    return std::nullopt;
  }

  Result<FieldText> focused_text(WindowHandle, std::uint32_t process_id) override {
    const auto deadline = Clock::now() + kAccessibilityTimeout;
    auto connection = bus_connection(deadline);
    if (!connection) return fail(connection.error());
    auto focused = focused_object(connection->get(), process_id, deadline);
    if (!focused) return fail(focused.error());
    if (*focused) {
      // Not even its bullets: a toolkit may give a password field's text in clear.
      if ((*focused)->role == kRolePasswordText) return fail("focused-password-field");
      if (has_state((*focused)->states, kStateEditable)) {
        if (auto value = field_text(connection->get(), (*focused)->object, deadline)) {
          return std::move(*value);
        }
      }
    }
    if (auto any = first_editable_text(connection->get(), process_id, deadline)) {
      return std::move(*any);
    }
    return fail("no-readable-editable-text");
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
    const auto deadline = Clock::now() + limit;
    auto connection = bus_connection(deadline);
    // No bus: nothing can be known. A bus still being reached at the deadline (just after the
    // start) leaves the field unknown: it may be a password field.
    if (!connection) {
      return connection.error().kind == ErrorKind::Timeout ? PasswordCheck::NoAnswer
                                                           : PasswordCheck::NotExposed;
    }
    auto focused = focused_object(connection->get(), process_id, deadline);
    if (!focused) {
      // A program that went away cannot be typed into either; one that is silent may hold a
      // password field.
      return focused.error().message == kGone ? PasswordCheck::NotExposed : PasswordCheck::NoAnswer;
    }
    // A program not on the bus, or nothing focused in it, cannot tell.
    if (!*focused) return PasswordCheck::NotExposed;
    field = (*focused)->object.bus_name + (*focused)->object.path;
    return (*focused)->role == kRolePasswordText ? PasswordCheck::Password
                                                 : PasswordCheck::NotPassword;
  }
};

}  // namespace

std::unique_ptr<Accessibility> make_atspi_accessibility() {
  return std::make_unique<BusAccessibility>();
}

}  // namespace torvel::platform
