/*
 * Builds the marks for clipboard managers and detects them in contents; a known target with
 * another value does not count.
 */
#include "platform/clipboard.h"

#include <algorithm>

namespace torvel::platform {

bool marked_secret(const std::vector<ClipboardFormat>& formats) {
  return std::any_of(formats.begin(), formats.end(), [](const ClipboardFormat& format) {
    return (format.target == kPasswordManagerHintTarget && format.bytes == "secret") ||
           (format.target == kCopyQHiddenTarget && format.bytes == "1");
  });
}

// marked_secret repeats these targets and values; change both together, or contents carrying a new
// mark go unrecognised.
std::vector<ClipboardFormat> secret_marks() {
  return {{kPasswordManagerHintTarget, kPasswordManagerHintTarget, 8, "secret"},
          {kCopyQHiddenTarget, kCopyQHiddenTarget, 8, "1"}};
}

std::optional<ClipboardFormat> secret_mark(std::string_view target) {
  for (auto& mark : secret_marks()) {
    if (mark.target == target) return std::move(mark);
  }
  return std::nullopt;
}

}  // namespace torvel::platform
