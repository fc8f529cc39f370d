#pragma once

// The few AT-SPI 2 methods Torvel asks of an object, as calls (atspi_calls.h), and what their
// replies say. The numbers are the bus protocol's own (its role and state enumerations).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/atspi_calls.h"

namespace torvel::platform::atspi {

inline constexpr std::uint32_t kRolePasswordText = 40;
inline constexpr std::uint32_t kRoleEntry = 79;
inline constexpr int kStateEditable = 7;
inline constexpr int kStateFocused = 12;

// An object's states, one bit each.
using States = std::uint64_t;
inline bool has_state(States states, int state) {
  return ((states >> state) & 1U) != 0;
}

Call role_call(const ObjectRef& object);
Call states_call(const ObjectRef& object);
Call children_call(const ObjectRef& object);
Call text_call(const ObjectRef& object);
Call caret_call(const ObjectRef& object);
// The objects below `root` in all of `states` and of any of `roles`, in tree order, searched by
// the program itself in one call (most toolkits offer it).
Call matches_call(const ObjectRef& root, States states, const std::vector<std::uint32_t>& roles,
                  int count);

std::uint32_t role_in(const Variant& reply);
States states_in(const Variant& reply);
std::vector<ObjectRef> objects_in(const Variant& reply);
// The text, when it holds more than white space.
std::optional<std::string> text_in(const Variant& reply);
std::optional<std::size_t> caret_in(const Variant& reply);

// A program that offers no search of its own answers the search with this.
bool search_unsupported(const Error& error);

}  // namespace torvel::platform::atspi
