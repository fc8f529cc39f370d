#pragma once

// Reads of other programs' user interface through the accessibility bus: a browser's address bar
// and the focused editable field. Best effort, with a hard time-out: absent or slow means
// unknown, never a hang.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/window_system.h"

namespace torvel::platform {

inline constexpr std::chrono::milliseconds kAccessibilityTimeout{2000};

// The text of an editable field as the accessibility bus shows it.
struct FieldText {
  std::string text;                  // untrimmed
  std::optional<std::size_t> caret;  // the caret's character offset, when the field reports one

  bool operator==(const FieldText&) const = default;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // The text of the browser's address field (trimmed), or nothing.
  virtual std::optional<std::string> browser_address(WindowHandle window,
                                                     std::uint32_t process_id) = 0;
  // The text of the process's focused editable field, else of its first editable field with
  // text; the error is a short reason for log lines ("accessibility-timeout",
  // "no-readable-editable-text", ...).
  virtual Result<FieldText> focused_text(WindowHandle window, std::uint32_t process_id) = 0;
  // Whether the process's focused field is a password field; nothing when that is unknown
  // (no accessibility bus, no answer within `limit`).
  virtual std::optional<bool> focused_field_is_password(WindowHandle window,
                                                        std::uint32_t process_id,
                                                        std::chrono::milliseconds limit) = 0;
};

// AT-SPI 2 through libatspi. The focused field is followed through the bus's focus events, so a
// read costs a few calls whatever the size of the page; only when no focus event has been seen
// for the process is its tree searched. Every query is bounded by kAccessibilityTimeout.
std::unique_ptr<Accessibility> make_atspi_accessibility();

}  // namespace torvel::platform
