// The filter the accessibility connection reads the bus through: whatever way the bytes are split
// into reads, each message within its limit (a lower one for a body that may hold many values)
// comes out byte for byte, each one over it is dropped whole (the next message comes out intact),
// and a dropped answer to a call is replaced by an error answer to that same call.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/bus_message_bounds.h"

namespace torvel::platform::dbus {
namespace {

using Order = GDBusMessageByteOrder;
constexpr Order kLittle = G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN;
constexpr Order kBig = G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN;

// How the body holds its one string: as itself, in an array, or in a variant.
enum class Body { Text, List, Boxed };

struct Sent {
  GDBusMessageType type;
  std::size_t text;  // characters in the body's one string
  guint32 reply_serial = 0;
  std::size_t extra_header = 0;  // characters in a header field of no known meaning
  Body body = Body::Text;
};

GVariant* body_of(const Sent& sent) {
  const std::string text(sent.text, 'a');
  switch (sent.body) {
    case Body::List: {
      const gchar* strings[] = {text.c_str(), nullptr};
      return g_variant_new("(^as)", strings);
    }
    case Body::Boxed:
      return g_variant_new("(v)", g_variant_new_string(text.c_str()));
    case Body::Text:
      break;
  }
  return g_variant_new("(s)", text.c_str());
}

std::string blob(const Sent& sent, Order order, guint32 serial) {
  GDBusMessage* message = g_dbus_message_new();
  g_dbus_message_set_byte_order(message, order);
  g_dbus_message_set_message_type(message, sent.type);
  g_dbus_message_set_serial(message, serial);
  g_dbus_message_set_sender(message, ":1.7");
  if (sent.type == G_DBUS_MESSAGE_TYPE_SIGNAL) {
    g_dbus_message_set_path(message, "/org/a11y/atspi/accessible/1");
    g_dbus_message_set_interface(message, "org.a11y.atspi.Event.Object");
    g_dbus_message_set_member(message, "StateChanged");
  } else {
    g_dbus_message_set_reply_serial(message, sent.reply_serial);
  }
  if (sent.type == G_DBUS_MESSAGE_TYPE_ERROR) {
    g_dbus_message_set_error_name(message, "org.a11y.Error.Failed");
  }
  if (sent.extra_header > 0) {
    g_dbus_message_set_header(message, static_cast<GDBusMessageHeaderField>(100),
                              g_variant_new_string(std::string(sent.extra_header, 'h').c_str()));
  }
  g_dbus_message_set_body(message, body_of(sent));
  gsize size = 0;
  GError* error = nullptr;
  guchar* bytes = g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, &error);
  g_object_unref(message);
  EXPECT_NE(bytes, nullptr) << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  std::string result(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return result;
}

// What came out, one message after another.
std::vector<GDBusMessage*> messages_in(const std::string& bytes) {
  std::vector<GDBusMessage*> messages;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto* start = reinterpret_cast<const guchar*>(bytes.data() + at);
    const gssize size =
        g_dbus_message_bytes_needed(const_cast<guchar*>(start), bytes.size() - at, nullptr);
    if (size <= 0 || at + static_cast<std::size_t>(size) > bytes.size()) {
      ADD_FAILURE() << "a cut message at byte " << at;
      break;
    }
    GDBusMessage* message = g_dbus_message_new_from_blob(const_cast<guchar*>(start), size,
                                                         G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    if (message == nullptr) {
      ADD_FAILURE() << "no message at byte " << at;
      break;
    }
    messages.push_back(message);
    at += size;
  }
  return messages;
}

struct Case {
  const char* name;
  Order order;
  std::vector<Sent> sent;
  long limit_offset;  // the limit, from the size of the first message sent
  // For each message that comes out: the index of the one sent unchanged, or -1 - i for an
  // error answer taking the place of sent message i.
  std::vector<int> expected;
  // The limit for a body of many values, from the same size; none: the same as the limit.
  std::optional<long> many_values_offset = std::nullopt;
};

TEST(BusMessageBounds, EachSplitOfTheBytesGivesTheSameMessages) {
  using enum GDBusMessageType;
  const Sent small_answer{G_DBUS_MESSAGE_TYPE_METHOD_RETURN, 10, 6};
  const Case cases[] = {
      {"small answers pass whole",
       kLittle,
       {{G_DBUS_MESSAGE_TYPE_METHOD_RETURN, 20, 5}, small_answer},
       +1000,
       {0, 1}},
      {"small answers pass whole, big-endian",
       kBig,
       {{G_DBUS_MESSAGE_TYPE_METHOD_RETURN, 20, 5}, small_answer},
       +1000,
       {0, 1}},
      {"an answer exactly at the limit passes",
       kLittle,
       {{G_DBUS_MESSAGE_TYPE_METHOD_RETURN, 300, 5}, small_answer},
       0,
       {0, 1}},
      {"an answer one byte over the limit is replaced",
       kLittle,
       {{G_DBUS_MESSAGE_TYPE_METHOD_RETURN, 300, 5}, small_answer},
       -1,
       {-1, 1}},
      {"an answer one byte over the limit is replaced, big-endian",
       kBig,
       {{G_DBUS_MESSAGE_TYPE_METHOD_RETURN, 300, 5}, small_answer},
       -1,
       {-1, 1}},
      {"an error answer over the limit is replaced",
       kLittle,
       {{G_DBUS_MESSAGE_TYPE_ERROR, 300, 5}, small_answer},
       -1,
       {-1, 1}},
      {"a signal over the limit is dropped, answering nothing",
       kLittle,
       {{G_DBUS_MESSAGE_TYPE_SIGNAL, 300}, small_answer},
       -1,
       {1}},
      {"an answer whose header is too long to look into is dropped",
       kLittle,
       {{G_DBUS_MESSAGE_TYPE_METHOD_RETURN, 10, 5, 5000}, small_answer},
       -1,
       {1}},
      {"answers over the limit, one after another",
       kBig,
       {{G_DBUS_MESSAGE_TYPE_METHOD_RETURN, 300, 5},
        {G_DBUS_MESSAGE_TYPE_METHOD_RETURN, 400, 6},
        small_answer},
       -1,
       {-1, -2, 2}},
      {"a text between the two limits passes",
       kLittle,
       {{G_DBUS_MESSAGE_TYPE_METHOD_RETURN, 300, 5}, small_answer},
       +1000,
       {0, 1},
       -1},
      {"a list between the two limits is replaced",
       kLittle,
       {{G_DBUS_MESSAGE_TYPE_METHOD_RETURN, 300, 5, 0, Body::List}, small_answer},
       +1000,
       {-1, 1},
       -1},
      {"a variant between the two limits is replaced, big-endian",
       kBig,
       {{G_DBUS_MESSAGE_TYPE_METHOD_RETURN, 300, 5, 0, Body::Boxed}, small_answer},
       +1000,
       {-1, 1},
       -1},
      {"a list exactly at the lower limit passes",
       kBig,
       {{G_DBUS_MESSAGE_TYPE_METHOD_RETURN, 300, 5, 0, Body::List}, small_answer},
       +1000,
       {0, 1},
       0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> sent;
    std::string wire;
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      sent.push_back(blob(c.sent[i], c.order, static_cast<guint32>(40 + i)));
      wire += sent.back();
    }
    const auto limit = static_cast<std::size_t>(static_cast<long>(sent[0].size()) + c.limit_offset);
    // Reads of one byte, reads that cut the fixed header and the fields, and one read of all.
    for (const std::size_t read :
         {std::size_t{1}, std::size_t{7}, std::size_t{17}, std::size_t{100}, wire.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(read));
      MessageBounds bounds(limit, c.many_values_offset
                                      ? static_cast<std::size_t>(static_cast<long>(sent[0].size()) +
                                                                 *c.many_values_offset)
                                      : limit);
      std::string out;
      for (std::size_t at = 0; at < wire.size(); at += read) {
        bounds.take(std::string_view(wire).substr(at, read), out);
      }
      const auto messages = messages_in(out);
      EXPECT_EQ(messages.size(), c.expected.size());
      std::string expected_bytes;
      for (std::size_t k = 0; k < messages.size() && k < c.expected.size(); ++k) {
        const int expected = c.expected[k];
        if (expected >= 0) {
          expected_bytes += sent[expected];
          continue;
        }
        const auto& dropped = c.sent[-1 - expected];
        GDBusMessage* answer = messages[k];
        EXPECT_EQ(g_dbus_message_get_message_type(answer), G_DBUS_MESSAGE_TYPE_ERROR);
        EXPECT_EQ(g_dbus_message_get_reply_serial(answer), dropped.reply_serial);
        EXPECT_STREQ(g_dbus_message_get_error_name(answer), kTooLargeErrorName);
        EXPECT_STREQ(g_dbus_message_get_sender(answer), ":1.7");
        EXPECT_EQ(g_dbus_message_get_byte_order(answer), c.order);
        gsize size = 0;
        guchar* bytes =
            g_dbus_message_to_blob(answer, &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
        expected_bytes.append(reinterpret_cast<const char*>(bytes), size);
        g_free(bytes);
      }
      // Passed messages come out byte for byte, in their order.
      EXPECT_EQ(out, expected_bytes);
      for (auto* message : messages)
        g_object_unref(message);
    }
  }
}

// Bytes that do not begin a message are handed on as they are: GDBus refuses them and closes the
// connection, as it would without the filter.
TEST(BusMessageBounds, BytesThatAreNoMessagePassAsTheyAre) {
  MessageBounds bounds(64);
  std::string out;
  const std::string garbage = "X" + std::string(200, '\xff');
  bounds.take(garbage, out);
  EXPECT_EQ(out, garbage);
}

}  // namespace
}  // namespace torvel::platform::dbus
