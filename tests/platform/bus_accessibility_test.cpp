// Reads through the accessibility client on a machine with no accessibility bus: each answers at
// once that nothing can be known, never hangs, and the next read after it answers the same.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "platform/accessibility.h"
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
    auto found = atspi::applications_of_process(apps, row.processes, 41);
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

}  // namespace
}  // namespace torvel::platform
