#pragma once

// Reads of other programs' user interface through the accessibility bus: a browser's address bar
// and the text of the focused editable field. Best effort, with a hard time-out: absent or slow
// means unknown, never a hang.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/window_system.h"

namespace torvel::platform {

inline constexpr std::chrono::milliseconds kAccessibilityTimeout{2000};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // The text of the browser's address field (trimmed), or nothing.
  virtual std::optional<std::string> browser_address(WindowHandle window,
                                                     std::uint32_t process_id) = 0;
  // The text of the focused editable field of the process, untrimmed; the error is a short
  // reason for log lines ("accessibility-timeout", "no-focused-editable-text", ...).
  virtual Result<std::string> focused_text(WindowHandle window, std::uint32_t process_id) = 0;
};

// AT-SPI 2 through libatspi, on one worker thread, every query bounded by kAccessibilityTimeout.
std::unique_ptr<Accessibility> make_atspi_accessibility();

}  // namespace torvel::platform
