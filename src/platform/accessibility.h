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
  std::string field;                 // which field it is (its name on the bus); empty when unknown

  bool operator==(const FieldText&) const = default;
};

// What the password check learned of the focused field.
enum class PasswordCheck {
  NotPassword,  // the focused object's role was read: not a password field
  Password,     // the focused object's role was read: a password field
  // Nothing can be known: no accessibility bus, or the program (or a focused object in it) is
  // not on it. Taken as an ordinary field, since otherwise every dictation on such a desktop
  // would be handled as a password.
  NotExposed,
  // The bus is there but gave no answer within the limit (a slow program, a stuck read): the
  // field may be a password field.
  NoAnswer,
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // The text of the browser's address field (trimmed), or nothing.
  virtual std::optional<std::string> browser_address(WindowHandle window,
                                                     std::uint32_t process_id) = 0;
  // The text of the process's focused editable field (never another field's: an empty focused
  // field reads as empty); the error is a short reason for log lines ("accessibility-timeout",
  // "focused-object-not-editable", ...).
  virtual Result<FieldText> focused_text(WindowHandle window, std::uint32_t process_id) = 0;
  // What a dictation joins: at most `max_chars` characters right before the focused field's caret,
  // or before the start of its selection when text is selected (the dictation replaces the
  // selection). Empty when the caret is at the field's start. Only the focused field is read.
  virtual Result<std::string> focused_text_before_insertion(WindowHandle window,
                                                            std::uint32_t process_id,
                                                            std::size_t max_chars);
  // Whether the process's focused field is a password field, asked ahead of every other read
  // that waits; see PasswordCheck for what an unknown answer means.
  virtual PasswordCheck focused_field_is_password(WindowHandle window, std::uint32_t process_id,
                                                  std::chrono::milliseconds limit) = 0;
  // The same, and which field has the focus (its name on the bus; empty when unknown), so that a
  // password typed into one field stops when the focus moves to another, a password field too.
  virtual PasswordCheck focused_password_field(WindowHandle window, std::uint32_t process_id,
                                               std::chrono::milliseconds limit,
                                               std::string& field) {
    field.clear();
    return focused_field_is_password(window, process_id, limit);
  }
};

// AT-SPI 2 spoken over its bus with GDBus, on a connection of Torvel's own. The focused field is
// followed through the bus's focus events, so a read costs a few calls whatever the size of the
// page; only when no focus event has been seen for the process is its tree searched, within a
// bound of its own. Every read runs on its caller's thread, so none waits behind another, and is
// bounded by kAccessibilityTimeout (the password check by the limit it is given).
std::unique_ptr<Accessibility> make_atspi_accessibility();

}  // namespace torvel::platform
