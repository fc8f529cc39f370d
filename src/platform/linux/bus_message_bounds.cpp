#include "platform/linux/bus_message_bounds.h"

#include <algorithm>
#include <optional>

namespace torvel::platform::dbus {

// What a message's header fields say, as far as they are read.
struct HeaderFields {
  std::optional<std::uint32_t> reply_serial;
  std::string sender;
  std::optional<std::string> signature;  // the body's; none when the walk stopped before it
  bool whole = false;                    // every field was read
};

namespace {

// The fixed part of every message's header: byte order, type, flags, version, body length,
// serial, and the length of the header fields' array.
constexpr std::size_t kFixedHeader = 16;
// A large message's header fields are read (to find what its body holds and which call it
// answers) only when they are no longer than this; a reply's take well under a hundred bytes.
constexpr std::size_t kFieldsLimit = 4096;

constexpr std::uint8_t kMethodReturn = 2;
constexpr std::uint8_t kError = 3;
constexpr std::uint8_t kReplySerialField = 5;
constexpr std::uint8_t kSenderField = 7;
constexpr std::uint8_t kSignatureField = 8;

std::uint64_t align(std::uint64_t offset, std::uint64_t to) {
  return (offset + to - 1) / to * to;
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at, char order) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[at + (order == 'l' ? 3 - i : i)]);
    value = value << 8 | byte;
  }
  return value;
}

// The header fields of the message in `head` (its fixed header and fields, `fields_end` long).
HeaderFields fields_of(const std::string& head, std::size_t fields_end) {
  const char order = head[0];
  HeaderFields fields;
  std::size_t at = kFixedHeader;
  // Each field is an 8-aligned (byte code, variant); only the plain types a header holds are
  // followed, and the walk stops at anything else.
  while (true) {
    at = align(at, 8);
    if (at >= fields_end) {
      fields.whole = true;
      break;
    }
    if (at + 4 > fields_end) break;
    const auto code = static_cast<std::uint8_t>(head[at]);
    const auto signature_length = static_cast<std::uint8_t>(head[at + 1]);
    if (signature_length != 1) break;
    const char type_code = head[at + 2];
    at += 4;  // code, signature length, the one-letter signature and its nul
    if (type_code == 'u') {
      at = align(at, 4);
      if (at + 4 > fields_end) break;
      if (code == kReplySerialField) fields.reply_serial = u32_at(head, at, order);
      at += 4;
    } else if (type_code == 's' || type_code == 'o') {
      at = align(at, 4);
      if (at + 4 > fields_end) break;
      const std::uint64_t length = u32_at(head, at, order);
      at += 4;
      if (at + length + 1 > fields_end) break;
      if (code == kSenderField) fields.sender = head.substr(at, length);
      at += length + 1;
    } else if (type_code == 'g') {
      if (at + 1 > fields_end) break;
      const std::uint64_t length = static_cast<std::uint8_t>(head[at]);
      if (at + 1 + length + 1 > fields_end) break;
      if (code == kSignatureField) fields.signature = head.substr(at + 1, length);
      at += 1 + length + 1;
    } else if (type_code == 'y') {
      at += 1;
    } else {
      break;
    }
  }
  // Without a signature field the body is empty.
  if (fields.whole && !fields.signature) fields.signature = "";
  return fields;
}

// Whether a body of this signature decodes into a few values whatever its size (fixed values
// and strings), rather than into one value for every few bytes (an array, a variant that may
// hold one).
bool few_values(const std::optional<std::string>& signature) {
  return signature && signature->find_first_of("av") == std::string::npos;
}

// An error answer to the call, in the dropped message's byte order.
std::string too_large_answer(const HeaderFields& answered, char order, std::uint32_t serial) {
  GDBusMessage* message = g_dbus_message_new();
  g_dbus_message_set_byte_order(message, order == 'B' ? G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN
                                                      : G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN);
  g_dbus_message_set_message_type(message, G_DBUS_MESSAGE_TYPE_ERROR);
  g_dbus_message_set_serial(message, serial != 0 ? serial : 1);
  g_dbus_message_set_reply_serial(message, *answered.reply_serial);
  g_dbus_message_set_error_name(message, kTooLargeErrorName);
  if (g_dbus_is_name(answered.sender.c_str())) {
    g_dbus_message_set_sender(message, answered.sender.c_str());
  }
  g_dbus_message_set_body(message, g_variant_new("(s)", "The answer was too large to read."));
  gsize size = 0;
  guchar* blob = g_dbus_message_to_blob(message, &size, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
  g_object_unref(message);
  std::string bytes;
  if (blob != nullptr) bytes.assign(reinterpret_cast<const char*>(blob), size);
  g_free(blob);
  return bytes;
}

}  // namespace

MessageBounds::MessageBounds(std::size_t limit, std::size_t many_values_limit)
    : limit_(limit), many_values_limit_(std::min(many_values_limit, limit)) {}

void MessageBounds::take(std::string_view bytes, std::string& out) {
  while (!bytes.empty()) {
    switch (stage_) {
      case Stage::Unframed:
        out.append(bytes);
        return;
      case Stage::Header: {
        const auto n = std::min(kFixedHeader - head_.size(), bytes.size());
        head_.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        if (head_.size() == kFixedHeader) begin_message(out);
        break;
      }
      case Stage::Fields: {
        const auto n = std::min<std::uint64_t>(fields_end_ - head_.size(), bytes.size());
        head_.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        if (head_.size() == fields_end_) end_fields(out);
        break;
      }
      case Stage::Passing:
      case Stage::Dropping: {
        const auto n = std::min<std::uint64_t>(left_, bytes.size());
        if (stage_ == Stage::Passing) out.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        left_ -= n;
        if (left_ == 0) stage_ = Stage::Header;
        break;
      }
    }
  }
}

void MessageBounds::begin_message(std::string& out) {
  const char order = head_[0];
  if (order != 'l' && order != 'B') {
    // Not a message: GDBus refuses it and closes the connection.
    out.append(head_);
    head_.clear();
    stage_ = Stage::Unframed;
    return;
  }
  const std::uint64_t fields = u32_at(head_, 12, order);
  const std::uint64_t body = u32_at(head_, 4, order);
  total_ = align(kFixedHeader + fields, 8) + body;
  if (total_ <= many_values_limit_) {
    pass(out);
    return;
  }
  // Past the lower limit, what the body holds decides: the header fields are read first.
  fields_end_ = kFixedHeader + fields;
  if (fields_end_ > kFieldsLimit) {
    drop(out, std::nullopt);
    return;
  }
  stage_ = Stage::Fields;
  if (head_.size() == fields_end_) end_fields(out);
}

void MessageBounds::end_fields(std::string& out) {
  const auto fields = fields_of(head_, fields_end_);
  if (total_ <= limit_ && few_values(fields.signature)) {
    pass(out);
  } else {
    drop(out, fields);
  }
}

void MessageBounds::pass(std::string& out) {
  out.append(head_);
  left_ = total_ - head_.size();
  head_.clear();
  stage_ = left_ > 0 ? Stage::Passing : Stage::Header;
}

void MessageBounds::drop(std::string& out, const std::optional<HeaderFields>& fields) {
  ++dropped_;
  last_dropped_size_ = total_;
  const auto type = static_cast<std::uint8_t>(head_[1]);
  if (fields && fields->reply_serial && (type == kMethodReturn || type == kError)) {
    out.append(too_large_answer(*fields, head_[0], u32_at(head_, 8, head_[0])));
  }
  left_ = total_ - head_.size();
  head_.clear();
  stage_ = left_ > 0 ? Stage::Dropping : Stage::Header;
}

}  // namespace torvel::platform::dbus
