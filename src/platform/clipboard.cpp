#include "platform/clipboard.h"

#include <algorithm>

namespace torvel::platform {

bool marked_secret(const std::vector<ClipboardFormat>& formats) {
  return std::any_of(formats.begin(), formats.end(), [](const ClipboardFormat& format) {
    return (format.target == kPasswordManagerHintTarget && format.bytes == "secret") ||
           (format.target == kCopyQHiddenTarget && format.bytes == "1");
  });
}

}  // namespace torvel::platform
