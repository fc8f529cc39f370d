// Reads through the accessibility client on a machine with no accessibility bus: each answers at
// once that nothing can be known, never hangs, and the next read after it answers the same.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "platform/accessibility.h"
#include "platform/linux/atspi_answers.h"
#include "platform/linux/atspi_bus.h"

namespace torvel::platform {
namespace {

using namespace std::chrono_literals;

TEST(BusAccessibility, WithoutABusEveryReadSaysNothingIsKnown) {
  // No session bus to ask for the accessibility bus, and no display to look on.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/torvel-test-bus", 1);
  unsetenv("AT_SPI_BUS_ADDRESS");
  unsetenv("DISPLAY");
  auto accessibility = make_atspi_accessibility();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string field = "stale";
    EXPECT_EQ(accessibility->focused_password_field(1, 1, 2000ms, field),
              PasswordCheck::NotExposed);
    EXPECT_TRUE(field.empty());
    const auto text = accessibility->focused_text(1, 1);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "accessibility-unavailable");
    EXPECT_EQ(accessibility->browser_address(1, 1), std::nullopt);
  }
}

// No parents known: each process stands alone.
std::optional<std::uint32_t> no_parent(std::uint32_t) {
  return std::nullopt;
}

// Which programs on the bus are the process's, when some did not say what process they are:
// while none is known to be its, not knowing is no answer (a password field may be there),
// never "not on the bus".
TEST(BusAccessibility, AProgramThatDidNotSayItsProcessMayBeTheOneAsked) {
  using atspi::ObjectRef;
  const std::vector<ObjectRef> apps = {{":1.7", "/org/a11y/atspi/accessible/root"},
                                       {":1.9", "/org/a11y/atspi/accessible/root"}};
  struct Row {
    const char* name;
    std::vector<std::optional<std::uint32_t>> processes;
    std::vector<std::string> mine;  // bus names; none with `unknown`
    bool unknown;
  };
  const std::vector<Row> rows = {
      {"both answered, one is the process's", {41, 77}, {":1.7"}, false},
      {"both answered, neither is", {12, 77}, {}, false},
      {"one left the bus, the other is not the process's", {0, 77}, {}, false},
      {"the process's answered, the other did not", {41, std::nullopt}, {":1.7"}, false},
      {"the other answered, the process's may be the silent one", {77, std::nullopt}, {}, true},
      {"nobody answered", {std::nullopt, std::nullopt}, {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto found = atspi::applications_of_process(apps, row.processes, 41, no_parent);
    if (row.unknown) {
      ASSERT_FALSE(found);
      EXPECT_EQ(found.error().kind, ErrorKind::Timeout);
      continue;
    }
    ASSERT_TRUE(found) << found.error().message;
    std::vector<std::string> names;
    for (const auto& app : *found)
      names.push_back(app.bus_name);
    EXPECT_EQ(names, row.mine);
  }
}

// A web engine's page lives in a process below the window's: its program on the bus is the
// window's too, while an unrelated program and the window's own parent are not.
TEST(BusAccessibility, AProgramOfADescendantProcessIsTheWindowsToo) {
  using atspi::ObjectRef;
  // 1 <- 20 (session) <- 41 (window) <- 52 (web process) <- 63 (its helper); 77 beside 41.
  const std::map<std::uint32_t, std::uint32_t> parents = {{20, 1},  {41, 20}, {52, 41},
                                                          {63, 52}, {77, 20}, {90, 90}};
  const auto parent_of = [&](std::uint32_t pid) -> std::optional<std::uint32_t> {
    auto found = parents.find(pid);
    if (found == parents.end()) return std::nullopt;
    return found->second;
  };
  struct Row {
    const char* name;
    std::uint32_t process;
    bool belongs;
  };
  const std::vector<Row> rows = {
      {"the window's own process", 41, true},
      {"its child", 52, true},
      {"its grandchild", 63, true},
      {"a process beside it", 77, false},
      {"its parent", 20, false},
      {"a process whose parent is unknown", 99, false},
      {"a process that is its own parent", 90, false},
      {"no process", 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(atspi::belongs_to_process(row.process, 41, parent_of), row.belongs);
  }
  const std::vector<ObjectRef> apps = {{":1.4", "/root"}, {":1.5", "/root"}, {":1.6", "/root"}};
  auto found = atspi::applications_of_process(apps, {41, 52, 77}, 41, parent_of);
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].bus_name, ":1.4");
  EXPECT_EQ((*found)[1].bus_name, ":1.5");

  // A chain longer than the depth followed is not taken for the window's.
  std::map<std::uint32_t, std::uint32_t> deep;
  for (std::uint32_t pid = 1000; pid < 1000 + atspi::kAncestryDepth + 1; ++pid)
    deep[pid + 1] = pid;
  const auto deep_parent = [&](std::uint32_t pid) -> std::optional<std::uint32_t> {
    auto at = deep.find(pid);
    if (at == deep.end()) return std::nullopt;
    return at->second;
  };
  EXPECT_TRUE(atspi::belongs_to_process(1000 + atspi::kAncestryDepth, 1000, deep_parent));
  EXPECT_FALSE(atspi::belongs_to_process(1000 + atspi::kAncestryDepth + 1, 1000, deep_parent));
}

TEST(BusAccessibility, TheParentProcessIsReadFromItsStatLine) {
  struct Row {
    const char* stat;
    std::optional<std::uint32_t> parent;
  };
  const std::vector<Row> rows = {
      {"52 (WebKitWebProces) S 41 52 20 0 -1 4194560", 41},
      {"63 (a (b) c) R 52 1 1", 52},  // a name with spaces and parentheses
      {"7 ()) S 3 1 1", 3},
      {"1 (init) S 0 1 1", 0},
      {"12 (name) S", std::nullopt},
      {"12 (name) S x 1", std::nullopt},
      {"12 name S 4 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stat);
    EXPECT_EQ(atspi::parent_in_stat(row.stat), row.parent);
  }
  EXPECT_EQ(atspi::parent_process(static_cast<std::uint32_t>(getpid())),
            static_cast<std::uint32_t>(getppid()));
}

// What a read that could not name the focused object means for a dictation: only a program that
// is not on the bus (or has left it, or no bus at all) tells nothing; a program that answered
// with an error, named no focused object or did not answer may hold a password field.
TEST(BusAccessibility, AFailedReadIsNoAnswerUnlessTheProgramIsNotOnTheBus) {
  struct Row {
    Error error;
    PasswordCheck answer;
  };
  const std::vector<Row> rows = {
      {Error{atspi::kUnavailable}, PasswordCheck::NotExposed},
      {Error{atspi::kNotOnBus}, PasswordCheck::NotExposed},
      {Error{atspi::kGone}, PasswordCheck::NotExposed},
      {Error{atspi::kTimedOut, ErrorKind::Timeout}, PasswordCheck::NoAnswer},
      {Error{atspi::kCancelled}, PasswordCheck::NoAnswer},
      {Error{atspi::kUnsupported, ErrorKind::Unsupported}, PasswordCheck::NoAnswer},
      {Error{atspi::kCallFailed}, PasswordCheck::NoAnswer},
      {Error{atspi::kNoFocusedObject}, PasswordCheck::NoAnswer},
      {Error{atspi::kOnEarlierBus}, PasswordCheck::NoAnswer},
      {Error{"something else"}, PasswordCheck::NoAnswer},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error.message);
    EXPECT_EQ(atspi::password_check_after(row.error), row.answer);
  }
}

// The errors a program's bus connection answers with: only a name without an owner, or a closed
// connection, is a program that is gone; a program without the object, interface or method
// asked for answered all the same.
TEST(BusAccessibility, OnlyAProgramWithoutItsBusNameIsGone) {
  struct Row {
    GQuark domain;
    int code;
    const char* message;
  };
  const std::vector<Row> rows = {
      {G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, atspi::kGone},
      {G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, atspi::kGone},
      {G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED, atspi::kGone},
      {G_IO_ERROR, G_IO_ERROR_CLOSED, atspi::kGone},
      {G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, atspi::kUnsupported},
      {G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE, atspi::kUnsupported},
      {G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, atspi::kUnsupported},
      {G_DBUS_ERROR, G_DBUS_ERROR_FAILED, atspi::kCallFailed},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, atspi::kTimedOut},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, atspi::kCancelled},
  };
  for (const auto& row : rows) {
    GError* error = g_error_new_literal(row.domain, row.code, "answered");
    SCOPED_TRACE(row.message);
    EXPECT_EQ(atspi::call_error(error).message, row.message);
    g_error_free(error);
  }
}

// The processes seen on each connection to the bus: one seen only on an earlier connection (the
// bus was started again, its program stayed on the old one) is told apart from one never seen
// and from one seen again.
TEST(BusAccessibility, AProgramSeenOnlyOnAnEarlierBusIsToldApart) {
  atspi::SeenProcesses seen;
  seen.connected_again();
  seen.note(41);
  seen.note(52);
  EXPECT_FALSE(seen.only_on_earlier_connection(41)) << "seen on this connection";
  seen.connected_again();
  seen.note(52);
  seen.note(0);
  struct Row {
    const char* name;
    std::uint32_t process;
    bool only_earlier;
  };
  const std::vector<Row> rows = {
      {"seen on the first connection alone", 41, true},
      {"seen on both", 52, false},
      {"never seen", 77, false},
      {"no process", 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(seen.only_on_earlier_connection(row.process), row.only_earlier);
  }
}

}  // namespace
}  // namespace torvel::platform
