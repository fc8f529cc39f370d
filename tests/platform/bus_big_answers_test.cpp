// A program on the accessibility bus may answer anything. An answer over the size Torvel reads
// is dropped before it is decoded: the call fails at once as "the program answered, and what it
// said is not known" (never as gone, which would count the program off the bus, nor by waiting
// out its deadline), and the connection goes on serving the next call.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "fixtures/big_answers.h"
#include "fixtures/session_services.h"
#include "platform/linux/atspi_calls.h"
#include "platform/linux/bounded_dbus_stream.h"

namespace torvel::platform::atspi {
namespace {

using namespace std::chrono_literals;

// A connection of the accessibility client's kind to the bus at `address`, made on a context of
// the test's own (pushed as this thread's default while the test runs).
Connection connect_to(const std::string& address, GMainContext* context) {
  struct Made {
    GDBusConnection* connection = nullptr;
    bool done = false;
  } made;
  dbus::bounded_connection_new(
      address, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        auto* m = static_cast<Made*>(data);
        m->connection = dbus::bounded_connection_finish(result, nullptr);
        m->done = true;
      },
      &made);
  while (!made.done)
    g_main_context_iteration(context, TRUE);
  return Connection(made.connection);
}

struct OwnContext {
  OwnContext() { g_main_context_push_thread_default(context); }
  ~OwnContext() {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  GMainContext* context = g_main_context_new();
};

TEST(BusBigAnswers, AnAnswerTooLargeToReadFailsAtOnceAndTheConnectionGoesOn) {
  auto bus = testing::PrivateBus::start(testing::kAccessibilityBusLimits);
  if (!bus) GTEST_SKIP() << bus.error().message;
  auto program = testing::start_big_answers(bus->address(), 100'000'000, 1'000'000);
  ASSERT_TRUE(program) << program.error().message;
  const ObjectRef object{program->bus_name, program->path};

  OwnContext own;
  auto connection = connect_to(bus->address(), own.context);
  ASSERT_TRUE(connection);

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
        call(connection.get(), Call{object, c.interface, c.method, c.arguments, c.reply_type},
             deadline, nullptr);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, kTooLarge);
    EXPECT_LT(Clock::now(), deadline);

    auto ordinary = call(connection.get(),
                         Call{object, "org.a11y.atspi.Accessible", "GetRoleName", nullptr, "(s)"},
                         Clock::now() + 5s, nullptr);
    ASSERT_TRUE(ordinary) << ordinary.error().message;
    const gchar* role = nullptr;
    g_variant_get(ordinary->get(), "(&s)", &role);
    EXPECT_STREQ(role, "text");
  }
}

// The connection's own stream follows the socket to its end: when the bus goes, the connection
// closes (the accessibility client then reaches the bus again), as a plain GDBus connection does.
TEST(BusBigAnswers, TheConnectionClosesWhenTheBusGoes) {
  std::optional<testing::PrivateBus> bus;
  if (auto started = testing::PrivateBus::start()) {
    bus.emplace(std::move(*started));
  } else {
    GTEST_SKIP() << started.error().message;
  }
  OwnContext own;
  GMainContext* context = own.context;
  auto connection = connect_to(bus->address(), context);
  ASSERT_TRUE(connection);
  EXPECT_NE(g_dbus_connection_get_unique_name(connection.get()), nullptr);
  auto id = call(connection.get(),
                 Call{ObjectRef{"org.freedesktop.DBus", "/org/freedesktop/DBus"},
                      "org.freedesktop.DBus", "GetId", nullptr, "(s)"},
                 Clock::now() + 5s, nullptr);
  EXPECT_TRUE(id) << id.error().message;

  bool closed = false;
  g_signal_connect(connection.get(), "closed",
                   G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                     *static_cast<bool*>(data) = true;
                   }),
                   &closed);
  bus.reset();
  bool late = false;
  GSource* limit = g_timeout_source_new_seconds(10);
  g_source_set_callback(
      limit,
      +[](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &late, nullptr);
  g_source_attach(limit, context);
  while (!closed && !late)
    g_main_context_iteration(context, TRUE);
  g_source_destroy(limit);
  g_source_unref(limit);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(g_dbus_connection_is_closed(connection.get()));
  g_signal_handlers_disconnect_by_data(connection.get(), &closed);
}

}  // namespace
}  // namespace torvel::platform::atspi
