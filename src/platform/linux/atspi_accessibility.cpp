// Reads of other programs' fields over the accessibility bus (atspi_bus.h). Each read runs on its
// caller's thread with calls of its own, so the password check at a dictation's start never waits
// behind a post-insertion watch or a browser-address read. The field with the keyboard focus is
// known from the programs' focus events and checked with two calls made together; a program's
// tree is searched only when no focus event has been seen for it, by the program itself where it
// offers a search, else walked a level at a time within a budget of objects and time. Whatever
// the program, only its focused object is looked for, and only the focused field's text is read.

#include <fmt/format.h>

#include <deque>
#include <functional>
#include <mutex>

#include "core/log.h"
#include "core/regex.h"
#include "core/text.h"
#include "platform/accessibility.h"
#include "platform/linux/atspi_answers.h"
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
// Address fields looked at.
constexpr int kEntryMatches = 32;
// A field's whole text is read only up to this many characters (learning looks at short
// dictations); a longer one is not fetched at all.
constexpr std::int32_t kFieldTextLimit = 64 * 1024;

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

// The children of each parent, at most `allowance` in all, asked one index at a time in batches.
std::vector<ObjectRef> children_of(GDBusConnection* connection,
                                   const std::vector<std::pair<ObjectRef, int>>& parents,
                                   int allowance, Clock::time_point deadline) {
  std::vector<Call> calls;
  for (const auto& [parent, count] : parents) {
    for (int index = 0; index < count && allowance > 0; ++index, --allowance) {
      calls.push_back(child_call(parent, index));
    }
  }
  std::vector<ObjectRef> children;
  for (std::size_t first = 0; first < calls.size(); first += kWalkBatch) {
    const std::size_t last = std::min(calls.size(), first + kWalkBatch);
    std::vector<Call> batch(std::make_move_iterator(calls.begin() + first),
                            std::make_move_iterator(calls.begin() + last));
    for (auto& answer : call_all(connection, std::move(batch), deadline, nullptr)) {
      if (!answer) continue;
      if (auto child = object_in(*answer)) children.push_back(std::move(*child));
    }
  }
  return children;
}

// How a walk ended without failing.
enum class WalkEnd { Found, WalkedAll, BudgetSpent };

// Walks the tree below `root` a level at a time until `visit` says it found what it looks for.
// Children are asked for one at a time, never more than the budget still allows, so a node with a
// million children costs a bounded number of calls. Fails when the deadline passed first.
Result<WalkEnd> walk(GDBusConnection* connection, const ObjectRef& root,
                     const std::function<bool(const Described&)>& visit,
                     Clock::time_point deadline) {
  std::deque<ObjectRef> level{root};
  int budget = kNodeBudget;
  bool cut_short = false;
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
      calls.push_back(child_count_call(object));
    }
    auto answers = call_all(connection, std::move(calls), deadline, nullptr);
    std::vector<std::pair<ObjectRef, int>> parents;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      auto& role = answers[3 * i];
      auto& states = answers[3 * i + 1];
      auto& count = answers[3 * i + 2];
      if (!role && role.error().kind == ErrorKind::Timeout) return fail(role.error());
      if (role && states && visit(Described{batch[i], role_in(*role), states_in(*states)})) {
        return WalkEnd::Found;
      }
      if (!count) continue;
      if (auto children = int_property_in(*count); children && *children > 0) {
        parents.emplace_back(batch[i], *children);
      }
    }
    const int allowance = budget - static_cast<int>(level.size());
    int children = 0;
    for (const auto& parent : parents)
      children += parent.second;
    if (children > std::max(allowance, 0)) cut_short = true;
    if (allowance <= 0) continue;
    for (auto& child : children_of(connection, parents, allowance, deadline))
      level.push_back(std::move(child));
    if (Clock::now() >= deadline) return fail(Error{kTimedOut, ErrorKind::Timeout});
  }
  return cut_short || !level.empty() ? WalkEnd::BudgetSpent : WalkEnd::WalkedAll;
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

// The object below `root` with the keyboard focus. Toolkits call other objects focused as well:
// Qt its current tab and a viewport, Chromium its page. So a focused editable object is the one,
// and another focused object only when no editable one is, and only where the program searched
// for it or the walk saw its whole tree: beyond the budget a password field may have the focus.
Result<std::optional<Described>> focus_below(GDBusConnection* connection, const ObjectRef& root,
                                             Clock::time_point deadline) {
  const States focused = States{1} << kStateFocused;
  const States editable = States{1} << kStateEditable;
  auto fields = call(connection, matches_call(root, focused | editable, {}, 1), deadline, nullptr);
  if (fields || !search_unsupported(fields.error())) {
    if (!fields) return fail(fields.error());
    auto objects = objects_in(*fields);
    if (objects.empty()) {
      auto others = call(connection, matches_call(root, focused, {}, 1), deadline, nullptr);
      if (!others) return fail(others.error());
      objects = objects_in(*others);
    }
    auto described = describe(connection, objects, deadline);
    if (!described) return fail(described.error());
    if (described->empty()) return std::nullopt;
    return std::move(described->front());
  }
  std::optional<Described> field;
  std::optional<Described> other;
  auto walked = walk(
      connection, root,
      [&](const Described& node) {
        if (!has_state(node.states, kStateFocused)) return false;
        if (has_state(node.states, kStateEditable)) {
          field = node;
          return true;
        }
        if (!other) other = node;
        return false;
      },
      deadline);
  if (!walked) return fail(walked.error());
  if (field) return field;
  if (*walked == WalkEnd::BudgetSpent) return fail("focus-search-incomplete");
  return other;
}

// The process's object with the keyboard focus: the one its last focus event named (or one of
// its descendant processes' events), while it still has the focus, else the one its programs'
// trees hold (asked for that object alone; a field found so is followed from then on, another
// focused object is not, since its toolkit may call it focused while the focus is elsewhere). Fails
// with kNotOnBus when none of its programs is on the bus, kOnEarlierBus when they were only on an
// earlier connection, kNoFocusedObject when they are there and name no focused object, else with
// the read's failure.
Result<Described> focused_object(GDBusConnection* connection, std::uint32_t process_id,
                                 Clock::time_point deadline) {
  if (auto last = last_focus_of(connection, process_id, deadline)) {
    auto described = describe(connection, {*last}, deadline);
    // An object that no longer answers is looked for again below; one too slow to answer may be
    // a password field.
    if (!described && described.error().kind == ErrorKind::Timeout) return fail(described.error());
    if (described && has_state(described->front().states, kStateFocused)) {
      return std::move(described->front());
    }
  }
  auto apps = applications_of(connection, process_id, deadline);
  if (!apps) return fail(apps.error());
  if (apps->empty()) {
    return fail(seen_only_on_earlier_connection(process_id) ? kOnEarlierBus : kNotOnBus);
  }
  // A field with the focus in any of the programs (a web page's, in its web process) is the one;
  // another focused object only when every program answered and none holds a focused field.
  std::optional<Error> failed;
  std::optional<Described> other;
  for (const auto& app : *apps) {
    auto found = focus_below(connection, app, search_deadline(deadline));
    if (!found) {
      if (!failed) failed = found.error();
      continue;
    }
    if (!*found) continue;
    if (has_state((*found)->states, kStateEditable)) {
      note_focus((*found)->object);
      return std::move(**found);
    }
    if (!other) other = std::move(**found);
  }
  if (failed) return fail(*failed);
  if (other) return std::move(*other);
  return fail(kNoFocusedObject);
}

// The focused object, when it is an editable field other than a password field: not even a
// password field's bullets are read, since a toolkit may give its text in clear.
Result<Described> focused_field(GDBusConnection* connection, std::uint32_t process_id,
                                Clock::time_point deadline) {
  auto focused = focused_object(connection, process_id, deadline);
  if (!focused) return fail(focused.error());
  if (focused->role == kRolePasswordText) return fail("focused-password-field");
  if (!has_state(focused->states, kStateEditable)) return fail("focused-object-not-editable");
  return focused;
}

// The whole text and caret of a field, unless it holds more than kFieldTextLimit characters.
Result<FieldText> field_text(GDBusConnection* connection, const ObjectRef& object,
                             Clock::time_point deadline) {
  std::vector<Call> calls;
  calls.push_back(character_count_call(object));
  calls.push_back(caret_call(object));
  auto answers = call_all(connection, std::move(calls), deadline, nullptr);
  if (!answers[0]) return fail(answers[0].error());
  const auto count = int_property_in(*answers[0]);
  if (!count || *count < 0) return fail("field-length-unknown");
  if (*count > kFieldTextLimit) return fail("field-text-too-long");
  auto text = call(connection, text_call(object, 0, *count), deadline, nullptr);
  if (!text) return fail(text.error());
  return FieldText{raw_text_in(*text), answers[1] ? caret_in(*answers[1]) : std::nullopt,
                   object.bus_name + object.path};
}

// Where a dictation goes in: the start of the selection when text is selected (the dictation
// replaces it), else the caret.
Result<std::int32_t> insertion_point(GDBusConnection* connection, const ObjectRef& object,
                                     Clock::time_point deadline) {
  std::vector<Call> calls;
  calls.push_back(caret_call(object));
  calls.push_back(selection_count_call(object));
  calls.push_back(first_selection_call(object));
  auto answers = call_all(connection, std::move(calls), deadline, nullptr);
  // A field that cannot say whether text is selected cannot say where the dictation goes.
  if (!answers[1]) return fail(answers[1].error());
  if (int_in(*answers[1]) > 0) {
    if (!answers[2]) return fail(answers[2].error());
    const auto [start, end] = int_pair_in(*answers[2]);
    if (start != end && std::min(start, end) >= 0) return std::min(start, end);
  }
  if (!answers[0]) return fail(answers[0].error());
  auto caret = caret_in(*answers[0]);
  if (!caret) return fail("caret-unknown");
  return static_cast<std::int32_t>(*caret);
}

// The last `count` characters of `text`.
std::string last_characters(const std::string& text, std::size_t count) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    starts.push_back(at);
    at += decode_utf8(text, at).length;
  }
  if (starts.size() <= count) return text;
  return text.substr(starts[starts.size() - count]);
}

// Says once why a program's focused field is unknown, not at each of the checks made while a
// password is typed: again only for another reason, another program, or after a while.
class UnknownFocusLog {
 public:
  void note(std::uint32_t process_id, const Error& error) {
    const auto now = Clock::now();
    {
      std::lock_guard lock(mutex_);
      if (process_id == process_id_ && error.message == reason_ && now - logged_at_ < 10s) return;
      process_id_ = process_id;
      reason_ = error.message;
      logged_at_ = now;
    }
    log_diagnostic_info(fmt::format(
        "accessibility focused field unknown; it may be a password field process_id={} reason={}",
        process_id, error.message));
  }

 private:
  std::mutex mutex_;
  std::uint32_t process_id_ = 0;
  std::string reason_;
  Clock::time_point logged_at_;
};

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
    auto field = focused_field(connection->get(), process_id, deadline);
    if (!field) return fail(field.error());
    return field_text(connection->get(), field->object, deadline);
  }

  Result<std::string> focused_text_before_insertion(WindowHandle, std::uint32_t process_id,
                                                    std::size_t max_chars) override {
    const auto deadline = Clock::now() + kAccessibilityTimeout;
    auto connection = bus_connection(deadline);
    if (!connection) return fail(connection.error());
    auto field = focused_field(connection->get(), process_id, deadline);
    if (!field) return fail(field.error());
    auto point = insertion_point(connection->get(), field->object, deadline);
    if (!point) return fail(point.error());
    if (*point <= 0 || max_chars == 0) return std::string();
    const auto wanted =
        static_cast<std::int32_t>(std::min<std::size_t>(max_chars, kFieldTextLimit));
    const std::int32_t start = *point > wanted ? *point - wanted : 0;
    auto text = call(connection->get(), text_call(field->object, start, *point), deadline, nullptr);
    if (!text) return fail(text.error());
    return last_characters(raw_text_in(*text), static_cast<std::size_t>(*point - start));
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
    if (!connection) return password_check_after(connection.error());
    auto focused = focused_object(connection->get(), process_id, deadline);
    if (!focused) {
      const PasswordCheck answer = password_check_after(focused.error());
      if (answer == PasswordCheck::NoAnswer) unknown_focus_.note(process_id, focused.error());
      return answer;
    }
    field = focused->object.bus_name + focused->object.path;
    return focused->role == kRolePasswordText ? PasswordCheck::Password
                                              : PasswordCheck::NotPassword;
  }

 private:
  UnknownFocusLog unknown_focus_;
};

}  // namespace

std::unique_ptr<Accessibility> make_atspi_accessibility() {
  return std::make_unique<BusAccessibility>();
}

}  // namespace torvel::platform
