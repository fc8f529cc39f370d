/*
 * Maps history entries to and from JSON, reading through key tables and writing by explicit calls.
 * The parse functions run a table over a TextReader and then require the end of the text, while a
 * legacy line is read into a type of its own and converted to a HistoryEntry. Table and writer
 * spell the camelCase keys separately, so a new field has to be added to both.
 */
#include "history/history_json.h"

#include <array>
#include <cmath>

#include "core/json/record.h"

namespace torvel::history {
namespace {

// One line of the legacy file: PascalCase keys, the id may be missing or null.
struct StoredHistoryEntry {
  // A missing id becomes an empty text on conversion, which effective_history_entry_id treats as
  // blank and replaces with the computed one.
  std::optional<std::string> id;
  std::string timestamp_utc;
  std::string process_name;
  std::optional<std::string> window_title;
  std::optional<std::string> browser_url;
  std::optional<std::string> browser_host;
  std::string text;
  std::optional<double> duration_ms;
  std::optional<std::string> raw_text;
};

}  // namespace
}  // namespace torvel::history

// A specialization must be declared in a namespace that encloses torvel::json, and before its
// first use, so torvel::history is closed above and opened again below.
template <>
struct torvel::json::Table<torvel::history::HistoryEntry> {
  using E = torvel::history::HistoryEntry;
  // Rows of std::optional members are marked required like the others, yet may be missing or null:
  // the member's type decides, not the row.
  static constexpr auto table = json::record<E>(
      "struct HistoryEntry", json::required("id", &E::id),
      json::required("timestampUtc", &E::timestamp_utc),
      json::required("processName", &E::process_name),
      json::required("windowTitle", &E::window_title),
      json::required("browserUrl", &E::browser_url),
      json::required("browserHost", &E::browser_host), json::required("text", &E::text),
      json::required("durationMs", &E::duration_ms), json::required("rawText", &E::raw_text));
};

template <>
struct torvel::json::Table<torvel::history::StoredHistoryEntry> {
  using E = torvel::history::StoredHistoryEntry;
  // The keys differ from those of the table above only in the case of their first letter.
  static constexpr auto table = json::record<E>(
      "struct StoredHistoryEntry", json::required("Id", &E::id),
      json::required("TimestampUtc", &E::timestamp_utc),
      json::required("ProcessName", &E::process_name),
      json::required("WindowTitle", &E::window_title),
      json::required("BrowserUrl", &E::browser_url),
      json::required("BrowserHost", &E::browser_host), json::required("Text", &E::text),
      json::required("DurationMs", &E::duration_ms), json::required("RawText", &E::raw_text));
};

namespace torvel::history {

void write_history_entry_json(json::Writer& writer, const HistoryEntry& entry) {
  // Writes the key even when the value is absent, so every object carries the same nine keys.
  auto optional_text = [&writer](std::string_view key, const std::optional<std::string>& value) {
    writer.key(key);
    if (value) {
      writer.string(*value);
    } else {
      writer.null();
    }
  };
  writer.begin_object();
  writer.key("id").string(entry.id);
  writer.key("timestampUtc").string(entry.timestamp_utc);
  writer.key("processName").string(entry.process_name);
  optional_text("windowTitle", entry.window_title);
  optional_text("browserUrl", entry.browser_url);
  optional_text("browserHost", entry.browser_host);
  writer.key("text").string(entry.text);
  writer.key("durationMs");
  // JSON has no form for NaN or infinity. The null written for them reads back as an absent
  // duration, so such a value does not survive a round trip.
  if (entry.duration_ms && std::isfinite(*entry.duration_ms)) {
    writer.f64(*entry.duration_ms);
  } else {
    writer.null();
  }
  optional_text("rawText", entry.raw_text);
  writer.end_object();
}

void serialize_history_entry_json(const std::vector<HistoryEntry>& entries, json::Writer& writer) {
  // Layout is left to the writer, which lets the compact search results and the pretty export
  // share this code.
  writer.begin_array();
  for (const auto& entry : entries)
    write_history_entry_json(writer, entry);
  writer.end_array();
}

std::string history_entries_to_json(const std::vector<HistoryEntry>& entries) {
  std::string out;
  json::Writer writer(out);
  serialize_history_entry_json(entries, writer);
  return out;
}

bool read_history_entry_json(json::TextReader& reader, HistoryEntry& out) {
  return json::Table<HistoryEntry>::table.read(reader, out);
}

bool read_history_entries_json(json::TextReader& reader, std::vector<HistoryEntry>& out) {
  return json::codec_for<std::vector<HistoryEntry>>().read(reader, out);
}

Result<HistoryEntry> parse_history_entry_json(std::string_view text) {
  json::TextReader reader(text);
  HistoryEntry entry;
  // finish runs only after a successful read, so the error returned belongs to the step that
  // failed first.
  if (!read_history_entry_json(reader, entry) || !reader.finish()) return fail(reader.error());
  return entry;
}

Result<std::vector<HistoryEntry>> parse_history_entries_json(std::string_view text) {
  json::TextReader reader(text);
  std::vector<HistoryEntry> entries;
  if (!read_history_entries_json(reader, entries) || !reader.finish()) return fail(reader.error());
  return entries;
}

std::optional<HistoryEntry> parse_legacy_history_line(std::string_view line) {
  json::TextReader reader(line);
  StoredHistoryEntry stored;
  // The reader's error is dropped here; a caller learns only that the line is not an entry.
  if (!json::Table<StoredHistoryEntry>::table.read(reader, stored)) return std::nullopt;
  // Only spaces, tabs and carriage returns may follow the object on its line.
  std::string_view rest = line.substr(reader.offset());
  // Takes the place of finish: the offset stands behind the object, so a second object or stray
  // text on the line rejects it.
  if (rest.find_first_not_of(" \t\r") != std::string_view::npos) return std::nullopt;
  // Values are matched by position, so they must follow the member order of HistoryEntry; two
  // swapped texts would still compile.
  return HistoryEntry{stored.id.value_or(""),         std::move(stored.timestamp_utc),
                      std::move(stored.process_name), std::move(stored.window_title),
                      std::move(stored.browser_url),  std::move(stored.browser_host),
                      std::move(stored.text),         stored.duration_ms,
                      std::move(stored.raw_text)};
}

}  // namespace torvel::history
