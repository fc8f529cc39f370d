#pragma once

// Finds web addresses and e-mail addresses in text.
//
// A web address begins with a scheme (an ASCII letter, then letters, digits, "+", "-" or ".")
// followed by "://" and at least one more character; it runs until white space, a control
// character, one of < > " ` or a closing bracket that has no opening partner inside the address.
// Characters outside ASCII may occur in it. Trailing "." "," ":" ";" "!" "?" and "'" are not part
// of the address. An e-mail address is a local part (letters, digits and ! # $ % & ' * + - / = ? ^
// _ .
// ~, not starting or ending with ".") then "@" then a domain of at least two labels (letters,
// digits and inner hyphens) joined by single dots. Links never overlap; the leftmost wins.

#include <cstddef>
#include <string_view>
#include <vector>

namespace torvel::text_cleanup {

enum class LinkKind { WebAddress, EmailAddress };

struct LinkSpan {
  LinkKind kind = LinkKind::WebAddress;
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
};

std::vector<LinkSpan> find_links(std::string_view text);

}  // namespace torvel::text_cleanup
