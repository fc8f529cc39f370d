#pragma once

// The bounds on the messages Torvel's accessibility connection reads, and the filter that keeps
// them on the bytes read from the bus (bounded_dbus_stream.h reads through it).

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvel::platform::dbus {

// The largest message handed on. Every answer Torvel asks the accessibility bus for (a role,
// a state set, the few characters before a caret, one search match) is a few hundred bytes; a
// field's whole text may be longer. 4 MiB leaves a wide margin for an honest program while
// bounding what GDBus holds (it keeps its read buffer at the largest message it has read) and
// what it decodes.
inline constexpr std::size_t kMessageLimit = 4 * 1024 * 1024;
// The largest message handed on whose body may decode into any number of values: one holding an
// array or a variant. GDBus decodes such a body into a value for each element, each far larger
// than its bytes (a list of children grows about nine times as it is decoded), and GLib's slice
// allocator keeps that memory for later values rather than giving it back: 256 KiB (some five
// thousand children) bounds that to a few megabytes. Torvel asks for no list that long.
inline constexpr std::size_t kManyValuesLimit = 256 * 1024;

// The error a dropped answer is replaced with: the program answered, and what it said is not known.
inline constexpr const char* kTooLargeErrorName = "org.freedesktop.DBus.Error.LimitsExceeded";

struct HeaderFields;

// The byte filter the stream reads through, on its own so it can be tried on any split of the
// bytes, which all belong to messages (the stream is read once authentication is done). A
// message within the limits is passed on byte for byte; a larger one is counted off and dropped,
// and when it is an answer (a method return or an error) whose header says which call it
// answers, an error answer to that call takes its place.
class MessageBounds {
 public:
  explicit MessageBounds(std::size_t limit = kMessageLimit,
                         std::size_t many_values_limit = kManyValuesLimit);

  // Takes the next bytes read from the bus and appends to `out` what is handed on.
  void take(std::string_view bytes, std::string& out);

  // Messages dropped so far, and the size of the last one.
  std::uint64_t dropped() const { return dropped_; }
  std::uint64_t last_dropped_size() const { return last_dropped_size_; }

 private:
  enum class Stage { Header, Fields, Passing, Dropping, Unframed };

  void begin_message(std::string& out);
  void end_fields(std::string& out);
  void pass(std::string& out);
  void drop(std::string& out, const std::optional<HeaderFields>& fields);

  std::size_t limit_;
  std::size_t many_values_limit_;
  Stage stage_ = Stage::Header;
  std::string head_;              // the fixed header, and a dropped message's header fields
  std::uint64_t total_ = 0;       // the current message's size
  std::uint64_t left_ = 0;        // its bytes still to pass or drop
  std::uint64_t fields_end_ = 0;  // where a dropped message's header fields end
  std::uint64_t dropped_ = 0;
  std::uint64_t last_dropped_size_ = 0;
};

}  // namespace torvel::platform::dbus
