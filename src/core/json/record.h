#pragma once

// Typed records over the strict JSON reader: a record reader is a field table, not a parser.
//
//   struct PhraseEntry { std::string phrase; std::string text; };
//   struct Recipe { std::string id, name, description, prompt; };
//   struct HotkeyConfig { std::int32_t mode = 0; bool ctrl = false; /* ... */ };
//
//   // Field tables, in declaration order (the order of the array form, of writing and of
//   // missing-field checks). The first argument is the expected text of invalid-type errors.
//   template <> struct torvel::json::Table<PhraseEntry> {
//     static constexpr auto table = json::record<PhraseEntry>(
//         "struct PhraseEntry",
//         json::required("phrase", &PhraseEntry::phrase),  // absent: "missing field `phrase`"
//         json::required("text", &PhraseEntry::text));
//   };
//   template <> struct torvel::json::Table<Recipe> {
//     static constexpr auto table = json::record<Recipe>(
//         "struct Recipe",
//         json::required("id", &Recipe::id), json::required("name", &Recipe::name),
//         json::defaulted("description", &Recipe::description),  // absent: keeps the start value
//         json::required("prompt", &Recipe::prompt));
//   };
//
//   Result<Recipe> r = json::read_json<Recipe>(text);      // errors end " at line L column C"
//   Result<Recipe> v = json::from_value<Recipe>(parsed);   // same rules, errors without position
//   std::string line = json::to_json(recipe);              // {"id":"..","name":..}
//   std::string file = json::to_json(settings, json::Style::Pretty);
//
// Field kinds and modifiers:
//   required(name, &T::m)   absent: "missing field `name`"; a std::optional member is None instead
//                           (a short array form still fails at it, as for any required field)
//   defaulted(name, &T::m)  absent: keeps the value the record started from (below)
//   .also("ai_learned")     a second accepted name; a repeat under either name is a duplicate of
//                           the first name
//   .read_only()            read but never written
//   .with(codec)            another codec for the member: a table, sequence_of(table), a custom one
// A record starts from `T{}`, or from `.starting_from(&make_defaults)` when per-key defaults differ
// from the type's own. Member types map to codecs: bool, std::string, all integer widths with
// their ranges (i32 refuses 5.0 and 2147483648 with the exact texts), float (read as f32, written
// with f32 digits), double, std::optional (null or absent), std::vector ("a sequence"),
// json::Value, and any type with a Table.
//
// Objects: members in any order, unknown keys skipped (well-formed JSON still required), a known
// key twice is "duplicate field". Arrays: the values in field order; a short array gives trailing
// defaulted fields their defaults and fails at the first other field with
// "invalid length <i>, expected struct X with N elements"; a long one fails ("trailing
// characters" in text). Anything else: "invalid type: <found>, expected struct X".
//
// Tagged enumerations (an object whose `kind` member names the variant, held as std::variant):
//   using UserDictionaryEntry = std::variant<Replacement, Vocabulary>;
//   template <> struct torvel::json::Table<UserDictionaryEntry> {
//     static constexpr auto table = json::tagged<UserDictionaryEntry>(
//         "kind", "internally tagged enum UserDictionaryEntry",
//         json::alternative("replacement", kReplacementTable),  // a record<Replacement>(
//         json::alternative("vocabulary", kVocabularyTable));   //  "struct variant ...", ...)
//   };
//
// Tables are specialised inside namespace torvel::json (close your module's namespace first), or
// kept as plain constants and passed where needed: `read_json<T>(text, kTable)`,
// `from_value<T>(value, kTable)`, `to_json(value, kTable, Style::Compact)`, `.with(kTable)`.
//
// Inside a document that is read by hand, read one member's value with
// `Table<T>::table.read(reader, out)` or `codec_for<T>().read(reader, out)`.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json/codecs.h"

namespace torvel::json {

enum class Presence { Required, Defaulted };

template <class T, class M, class C>
struct Field {
  using Record = T;
  using Member = M;
  std::string_view name;
  M T::*member;
  C codec;
  Presence presence = Presence::Required;
  std::string_view alias{};
  bool written = true;

  constexpr Field also(std::string_view other_name) const {
    Field copy = *this;
    copy.alias = other_name;
    return copy;
  }
  constexpr Field read_only() const {
    Field copy = *this;
    copy.written = false;
    return copy;
  }
  template <class C2>
  constexpr Field<T, M, C2> with(C2 other) const {
    return Field<T, M, C2>{name, member, other, presence, alias, written};
  }
  bool named(std::string_view key) const { return key == name || (!alias.empty() && key == alias); }
};

template <class T, class M>
constexpr auto required(std::string_view name, M T::*member) {
  return Field<T, M, decltype(codec_for<M>())>{name, member, codec_for<M>(), Presence::Required};
}

template <class T, class M>
constexpr auto defaulted(std::string_view name, M T::*member) {
  return Field<T, M, decltype(codec_for<M>())>{name, member, codec_for<M>(), Presence::Defaulted};
}

template <class F, std::size_t... I, class Tuple>
constexpr void for_each_indexed(Tuple& tuple, F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<std::size_t, I>{}, std::get<I>(tuple)), ...);
}

template <class T, class... Fs>
struct RecordTable {
  static constexpr std::size_t kFieldCount = sizeof...(Fs);

  std::string_view expecting;  // "struct PhraseEntry"
  std::tuple<Fs...> fields;
  T (*initial)() = nullptr;

  constexpr RecordTable starting_from(T (*make)()) const {
    RecordTable copy = *this;
    copy.initial = make;
    return copy;
  }

  template <class Src>
  bool read(Src& src, T& out) const {
    T value = initial != nullptr ? initial() : T{};
    const bool ok = src.read_struct(
        expecting, [&](auto& map) { return visit_map(map, value); },
        [&](auto& seq) { return visit_seq(seq, value); });
    if (!ok) return false;
    out = std::move(value);
    return true;
  }

  void write(Writer& writer, const T& value) const {
    writer.begin_object();
    write_members(writer, value);
    writer.end_object();
  }

  void write_members(Writer& writer, const T& value) const {
    each([&](auto, const auto& field) {
      if (!field.written) return;
      writer.key(field.name);
      field.codec.write(writer, value.*field.member);
    });
  }

  // "struct X with N elements": what a short array form lacks.
  std::string length_expectation() const {
    return std::string(expecting) + " with " + std::to_string(kFieldCount) +
           (kFieldCount == 1 ? " element" : " elements");
  }

 private:
  template <class F>
  void each(F&& f) const {
    for_each_indexed(fields, f, std::index_sequence_for<Fs...>{});
  }

  template <class Access>
  bool visit_map(Access& map, T& value) const {
    std::array<bool, kFieldCount> seen{};
    for (;;) {
      std::string_view key;
      const Step step = map.next_key(key);
      if (step == Step::Failed) return false;
      if (step == Step::End) break;
      std::size_t found = kFieldCount;
      each([&](auto index, const auto& field) {
        if (found == kFieldCount && field.named(key)) found = index;
      });
      if (found == kFieldCount) {
        if (!map.skip_value()) return false;
        continue;
      }
      bool ok = true;
      each([&](auto index, const auto& field) {
        if (index != found) return;
        if (seen[index]) {
          ok = map.fail(duplicate_field_text(field.name));
          return;
        }
        seen[index] = true;
        auto* source = map.value();
        ok = source != nullptr && field.codec.read(*source, value.*field.member);
      });
      if (!ok) return false;
    }
    bool ok = true;
    each([&](auto index, const auto& field) {
      using M = typename std::remove_cvref_t<decltype(field)>::Member;
      if (!ok || seen[index] || field.presence == Presence::Defaulted) return;
      if constexpr (IsOptional<M>::value) {
        (value.*field.member).reset();
      } else {
        ok = map.fail(missing_field_text(field.name));
      }
    });
    return ok;
  }

  template <class Access>
  bool visit_seq(Access& seq, T& value) const {
    bool ended = false;
    bool ok = true;
    each([&](auto index, const auto& field) {
      if (!ok) return;
      typename Access::Source* element = nullptr;
      const Step step = ended ? Step::End : seq.next(element);
      if (step == Step::Failed) {
        ok = false;
        return;
      }
      if (step == Step::End) {
        ended = true;
        if (field.presence == Presence::Defaulted) return;
        ok = seq.fail(invalid_length_text(index, length_expectation()));
        return;
      }
      ok = field.codec.read(*element, value.*field.member);
    });
    return ok;
  }
};

template <class T, class... Fs>
constexpr RecordTable<T, Fs...> record(std::string_view expecting, Fs... fields) {
  return RecordTable<T, Fs...>{expecting, std::tuple<Fs...>(fields...)};
}

// ---- tagged enumerations -----------------------------------------------------------------------

template <class C>
struct RecordOf;
template <class T, class... Fs>
struct RecordOf<RecordTable<T, Fs...>> {
  using Type = T;
};

template <class A, class C>
struct Alternative {
  using Type = A;
  std::string_view name;
  C table;  // a RecordTable<A, ...>; its expected text names the variant
};

template <class C>
constexpr Alternative<typename RecordOf<C>::Type, C> alternative(std::string_view name, C table) {
  return {name, table};
}

// An enumeration held as std::variant whose JSON form is one object: the tag member names the
// variant, the other members are the variant's fields. The array form puts the tag first. The
// members are buffered until the object ends, so an unknown or missing tag is reported before any
// fault of the other members, and those faults are reported after the object's closing bracket.
template <class V, class... Alts>
struct TaggedTable {
  std::string_view tag;        // "kind"
  std::string_view expecting;  // "internally tagged enum UserDictionaryEntry"
  std::tuple<Alts...> alternatives;
  std::array<std::string_view, sizeof...(Alts)> names;

  template <class Src>
  bool read(Src& src, V& out) const {
    std::size_t chosen = names.size();
    Value content;
    const std::span<const std::string_view> variant_names(names);
    const bool ok = src.read_any(
        [&](auto& map) {
          Object members;
          for (;;) {
            std::string_view key;
            const Step step = map.next_key(key);
            if (step == Step::Failed) return false;
            if (step == Step::End) break;
            if (key == tag) {
              if (chosen != names.size()) return map.fail(duplicate_field_text(tag));
              auto* source = map.value();
              if (source == nullptr || !source->read_identifier(variant_names, chosen)) {
                return false;
              }
              continue;
            }
            Member member{std::string(key), Value()};
            auto* source = map.value();
            if (source == nullptr || !source->read_content(member.value)) return false;
            members.push_back(std::move(member));
          }
          if (chosen == names.size()) return map.fail(missing_field_text(tag));
          content = Value(std::move(members));
          return true;
        },
        [&](auto& seq) {
          typename std::remove_reference_t<decltype(seq)>::Source* element = nullptr;
          Step step = seq.next(element);
          if (step == Step::Failed) return false;
          if (step == Step::End) return seq.fail(missing_field_text(tag));
          if (!element->read_identifier(variant_names, chosen)) return false;
          Array rest;
          for (;;) {
            step = seq.next(element);
            if (step == Step::Failed) return false;
            if (step == Step::End) break;
            rest.emplace_back();
            if (!element->read_content(rest.back())) return false;
          }
          content = Value(std::move(rest));
          return true;
        },
        [&](const Value& scalar) {
          return src.fail_custom(invalid_type_text(found_value(scalar), expecting));
        });
    if (!ok) return false;

    ValueErrors errors;
    ValueSource source(content, errors, /*content=*/true);
    bool read = false;
    for_each_indexed(
        alternatives,
        [&](auto index, const auto& alt) {
          if (index != chosen) return;
          typename std::remove_cvref_t<decltype(alt)>::Type value{};
          if (alt.table.read(source, value)) {
            out = V(std::move(value));
            read = true;
          }
        },
        std::index_sequence_for<Alts...>{});
    // Faults of the buffered members surface where the enclosing reader stands.
    if (!read) return src.fail_custom(errors.message.value_or(""));
    return true;
  }

  void write(Writer& writer, const V& value) const {
    for_each_indexed(
        alternatives,
        [&](auto, const auto& alt) {
          using A = typename std::remove_cvref_t<decltype(alt)>::Type;
          if (const A* held = std::get_if<A>(&value)) {
            writer.begin_object();
            writer.key(tag).string(alt.name);
            alt.table.write_members(writer, *held);
            writer.end_object();
          }
        },
        std::index_sequence_for<Alts...>{});
  }
};

template <class V, class... Alts>
constexpr TaggedTable<V, Alts...> tagged(std::string_view tag, std::string_view expecting,
                                         Alts... alternatives) {
  return TaggedTable<V, Alts...>{
      tag, expecting, std::tuple<Alts...>(alternatives...), {alternatives.name...}};
}

// ---- whole documents
// -----------------------------------------------------------------------------

// Reads a whole text as one T; only white space may follow.
template <class T, class C>
Result<T> read_json(std::string_view text, const C& codec) {
  TextReader reader(text);
  T value{};
  if (!codec.read(reader, value)) {
    // A fault found after the value was read (a tagged entry's buffered members) points at the
    // end of that value.
    reader.fix_position();
    return fail(reader.error());
  }
  if (!reader.finish()) return fail(reader.error());
  return value;
}

template <class T>
Result<T> read_json(std::string_view text) {
  return read_json<T>(text, codec_for<T>());
}

// Reads a T out of a parsed value; errors carry no position.
template <class T, class C>
Result<T> from_value(const Value& value, const C& codec) {
  ValueErrors errors;
  ValueSource source(value, errors);
  T out{};
  if (!codec.read(source, out)) return fail(source.error());
  return out;
}

template <class T>
Result<T> from_value(const Value& value) {
  return from_value<T>(value, codec_for<T>());
}

template <class T>
void write_json(Writer& writer, const T& value) {
  codec_for<T>().write(writer, value);
}

template <class T>
std::string to_json(const T& value, Style style = Style::Compact) {
  std::string out;
  Writer writer(out, style);
  codec_for<T>().write(writer, value);
  return out;
}

template <class T, class C>
std::string to_json(const T& value, const C& codec, Style style) {
  std::string out;
  Writer writer(out, style);
  codec.write(writer, value);
  return out;
}

}  // namespace torvel::json
