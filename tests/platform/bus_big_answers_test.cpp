// A program on the accessibility bus may answer anything. An answer over the size Torvel reads
// is dropped before it is decoded: the call fails at once as "the program answered, and what it
// said is not known" (never as gone, which would count the program off the bus, nor by waiting
// out its deadline), and the connection goes on serving the next call.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "fixtures/big_answers.h"
#include "fixtures/session_services.h"
#include "platform/linux/atspi_bus.h"
#include "platform/linux/atspi_calls.h"

namespace torvel::platform::atspi {
namespace {

using namespace std::chrono_literals;

TEST(BusBigAnswers, AnAnswerTooLargeToReadFailsAtOnceAndTheConnectionGoesOn) {
  auto bus = testing::PrivateBus::start(testing::kAccessibilityBusLimits);
  if (!bus) GTEST_SKIP() << bus.error().message;
  setenv("AT_SPI_BUS_ADDRESS", bus->address().c_str(), 1);
  auto program = testing::start_big_answers(bus->address(), 100'000'000, 1'000'000);
  ASSERT_TRUE(program) << program.error().message;
  const ObjectRef object{program->bus_name, program->path};

  auto connection = bus_connection(Clock::now() + 10s);
  ASSERT_TRUE(connection) << connection.error().message;

  struct Case {
    const char* name;
    const char* interface;
    const char* method;
    GVariant* arguments;
    const char* reply_type;
  };
  const Case cases[] = {
      {"a text of 100 MB", "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)"},
      {"a million children", "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The deadline leaves the program the time to send its answer's first bytes.
    const auto deadline = Clock::now() + 5s;
    auto answer =
        call(connection->get(), Call{object, c.interface, c.method, c.arguments, c.reply_type},
             deadline, nullptr);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, kTooLarge);
    EXPECT_LT(Clock::now(), deadline);

    auto ordinary = call(connection->get(),
                         Call{object, "org.a11y.atspi.Accessible", "GetRoleName", nullptr, "(s)"},
                         Clock::now() + 5s, nullptr);
    ASSERT_TRUE(ordinary) << ordinary.error().message;
    const gchar* role = nullptr;
    g_variant_get(ordinary->get(), "(&s)", &role);
    EXPECT_STREQ(role, "text");
  }
}

}  // namespace
}  // namespace torvel::platform::atspi
