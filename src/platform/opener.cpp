/*
 * Admits an address by its first characters alone, whatever their case.
 */
#include "platform/opener.h"

#include <algorithm>
#include <array>

#include "core/text.h"

namespace torvel::platform {

bool is_openable_url(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kPrefixes{"http://", "https://",
                                                             "mailto:", "tel:"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [url](std::string_view prefix) {
    // The strict size test refuses a bare prefix: "tel:" fails, "tel:1" passes.
    return url.size() > prefix.size() &&
           equals_ignore_ascii_case(url.substr(0, prefix.size()), prefix);
  });
}

}  // namespace torvel::platform
