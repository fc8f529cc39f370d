#include "platform/opener.h"

#include <algorithm>
#include <array>

namespace torvel::platform {

bool is_openable_url(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kPrefixes{"http://", "https://",
                                                             "mailto:", "tel:"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [url](std::string_view prefix) {
    return url.size() > prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), url.begin(), [](char expected, char actual) {
             const char lower = actual >= 'A' && actual <= 'Z' ? actual + 32 : actual;
             return lower == expected;
           });
  });
}

}  // namespace torvel::platform
