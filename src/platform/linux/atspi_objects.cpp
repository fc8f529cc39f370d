/*
 * Builds the D-Bus calls put to an accessible object and decodes their replies. Nothing here sends
 * anything: a `*_call` function only fills a Call, which the caller sends through atspi_calls.h,
 * handing the reply to the matching `*_in` function. The two halves are tied by the reply type
 * each Call declares. GDBus checks it before a reply comes back, and the decoders unpack with a
 * fixed format that relies on that check. No state is kept between calls.
 */
#include "platform/linux/atspi_objects.h"

#include "core/text.h"

namespace torvel::platform::atspi {
namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// The object the protocol names where there is none.
constexpr std::string_view kNullPath = "/org/a11y/atspi/null";
// The protocol's match types and order.
constexpr gint32 kMatchAll = 1;
constexpr gint32 kMatchAny = 2;
constexpr guint32 kSortCanonical = 1;

// Packs bit numbers into an array of `words` 32-bit integers, lowest word first. Roles 40 and 79
// in four words set bit 8 of word 1 (40 = 32 + 8) and bit 15 of word 2 (79 = 64 + 15). A number
// past the last word is dropped silently, so four words hold roles 0 to 127.
GVariant* bits(const std::vector<std::uint32_t>& set, std::size_t words) {
  std::vector<gint32> array(words, 0);
  for (std::uint32_t bit : set) {
    if (bit / 32 < words) array[bit / 32] |= static_cast<gint32>(1U << (bit % 32));
  }
  // GLib copies the data, so the vector may go when this returns.
  return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, array.data(), array.size(),
                                   sizeof(gint32));
}

}  // namespace

Call role_call(const ObjectRef& object) {
  return Call{object, kAccessible, "GetRole", nullptr, "(u)"};
}

Call states_call(const ObjectRef& object) {
  return Call{object, kAccessible, "GetState", nullptr, "(au)"};
}

// A property comes back boxed in a variant, so the reply is for int_property_in, not int_in.
Call child_count_call(const ObjectRef& object) {
  return Call{object, kProperties, "Get", g_variant_new("(ss)", kAccessible, "ChildCount"), "(v)"};
}

Call child_call(const ObjectRef& object, int index) {
  return Call{object, kAccessible, "GetChildAtIndex", g_variant_new("(i)", index), "((so))"};
}

Call text_call(const ObjectRef& object, int start, int end) {
  return Call{object, kText, "GetText", g_variant_new("(ii)", start, end), "(s)"};
}

Call character_count_call(const ObjectRef& object) {
  return Call{object, kProperties, "Get", g_variant_new("(ss)", kText, "CharacterCount"), "(v)"};
}

Call caret_call(const ObjectRef& object) {
  return Call{object, kProperties, "Get", g_variant_new("(ss)", kText, "CaretOffset"), "(v)"};
}

Call selection_count_call(const ObjectRef& object) {
  return Call{object, kText, "GetNSelections", nullptr, "(i)"};
}

Call first_selection_call(const ObjectRef& object) {
  return Call{object, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)"};
}

// Roles match by any, since an object has a single role and could never have all of several;
// states must all be present.
Call matches_call(const ObjectRef& root, States states, const std::vector<std::uint32_t>& roles,
                  int count) {
  std::vector<std::uint32_t> state_bits;
  for (std::uint32_t bit = 0; bit < 64; ++bit) {
    if (has_state(states, static_cast<int>(bit))) state_bits.push_back(bit);
  }
  // The builders need their types spelled out: an empty container has no element to infer one
  // from.
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  GVariantBuilder interfaces;
  g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
  // (states, state match, attributes, attribute match, roles, role match, interfaces,
  // interface match, invert): an empty set matches everything.
  GVariant* rule = g_variant_new("(@aii@a{ss}i@aii@asib)", bits(state_bits, 2), kMatchAll,
                                 g_variant_builder_end(&attributes), kMatchAll, bits(roles, 4),
                                 kMatchAny, g_variant_builder_end(&interfaces), kMatchAll, FALSE);
  return Call{root, "org.a11y.atspi.Collection", "GetMatches",
              g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, kSortCanonical, count, TRUE),
              "(a(so))"};
}

std::uint32_t role_in(const Variant& reply) {
  guint32 role = 0;
  g_variant_get(reply.get(), "(u)", &role);
  return role;
}

States states_in(const Variant& reply) {
  // This child is a new reference, and `values` points into its memory, so it is released only
  // after the words are read.
  GVariant* words = g_variant_get_child_value(reply.get(), 0);
  gsize count = 0;
  const auto* values =
      static_cast<const guint32*>(g_variant_get_fixed_array(words, &count, sizeof(guint32)));
  States states = 0;
  // A shorter array leaves the missing states unset, and words past the second are ignored. Bit 0
  // of the second word becomes state 32.
  if (count > 0) states |= values[0];
  if (count > 1) states |= static_cast<States>(values[1]) << 32;
  g_variant_unref(words);
  return states;
}

std::vector<ObjectRef> objects_in(const Variant& reply) {
  std::vector<ObjectRef> objects;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(a(so))", &iter);
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  // The strings are borrowed from the reply; ObjectRef copies them, so the result may outlive it.
  while (g_variant_iter_loop(iter, "(&s&o)", &name, &path)) {
    if (name == nullptr || *name == '\0' || path == kNullPath) continue;
    objects.push_back(ObjectRef{name, path});
  }
  g_variant_iter_free(iter);
  return objects;
}

// Trimming only decides whether there is text: " a " is returned with its spaces.
std::optional<std::string> text_in(const Variant& reply) {
  const gchar* value = nullptr;
  g_variant_get(reply.get(), "(&s)", &value);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (trim(text).empty()) return std::nullopt;
  return text;
}

std::optional<ObjectRef> object_in(const Variant& reply) {
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "((&s&o))", &name, &path);
  if (name == nullptr || *name == '\0' || path == nullptr || path == kNullPath) return std::nullopt;
  return ObjectRef{name, path};
}

std::optional<std::int32_t> int_property_in(const Variant& reply) {
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  std::optional<std::int32_t> value;
  // The declared type "(v)" says nothing about what the variant holds, so it is checked here;
  // another type gives no value.
  if (boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT32)) {
    value = g_variant_get_int32(boxed);
  }
  if (boxed != nullptr) g_variant_unref(boxed);
  return value;
}

std::int32_t int_in(const Variant& reply) {
  gint32 value = 0;
  g_variant_get(reply.get(), "(i)", &value);
  return value;
}

std::pair<std::int32_t, std::int32_t> int_pair_in(const Variant& reply) {
  gint32 first = 0;
  gint32 second = 0;
  g_variant_get(reply.get(), "(ii)", &first, &second);
  return {first, second};
}

std::string raw_text_in(const Variant& reply) {
  const gchar* value = nullptr;
  g_variant_get(reply.get(), "(&s)", &value);
  return value != nullptr ? std::string(value) : std::string();
}

// A negative offset counts as no caret, which also keeps it from turning into a huge size_t.
std::optional<std::size_t> caret_in(const Variant& reply) {
  auto offset = int_property_in(reply);
  if (!offset || *offset < 0) return std::nullopt;
  return static_cast<std::size_t>(*offset);
}

// The general error counts too, not just the explicit refusal. A timeout, a cancellation, a
// program that is gone or an oversized answer does not.
bool search_unsupported(const Error& error) {
  return error.message == kUnsupported || error.message == kCallFailed;
}

}  // namespace torvel::platform::atspi
