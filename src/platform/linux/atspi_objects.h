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
// How many children an object has, then one child at a time: a program is never asked for a list
// of unbounded length.
Call child_count_call(const ObjectRef& object);
Call child_call(const ObjectRef& object, int index);
// The characters [start, end) of an object's text; end -1 is the text's end.
Call text_call(const ObjectRef& object, int start = 0, int end = -1);
Call character_count_call(const ObjectRef& object);
Call caret_call(const ObjectRef& object);
Call selection_count_call(const ObjectRef& object);
Call first_selection_call(const ObjectRef& object);
// The objects below `root` in all of `states` and of any of `roles`, in tree order, searched by
// the program itself in one call (most toolkits offer it).
Call matches_call(const ObjectRef& root, States states, const std::vector<std::uint32_t>& roles,
                  int count);

std::uint32_t role_in(const Variant& reply);
States states_in(const Variant& reply);
std::vector<ObjectRef> objects_in(const Variant& reply);
// The one object of a (so) reply; nothing for the protocol's null object.
std::optional<ObjectRef> object_in(const Variant& reply);
// An integer property's value, from a Properties.Get reply.
std::optional<std::int32_t> int_property_in(const Variant& reply);
// The first integer of an (i) reply, the pair of an (ii) reply.
std::int32_t int_in(const Variant& reply);
std::pair<std::int32_t, std::int32_t> int_pair_in(const Variant& reply);
// The text as it is.
std::string raw_text_in(const Variant& reply);
// The text, when it holds more than white space.
std::optional<std::string> text_in(const Variant& reply);
std::optional<std::size_t> caret_in(const Variant& reply);

// A program that offers no search of its own answers the search with this (Qt: no such object).
bool search_unsupported(const Error& error);

}  // namespace torvel::platform::atspi
