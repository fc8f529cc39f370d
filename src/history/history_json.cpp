#include "history/history_json.h"

#include <array>
#include <cmath>

#include "core/json/wording.h"

namespace torvel::history {
namespace {

enum Field { kId, kTimestamp, kProcess, kWindow, kUrl, kHost, kText, kDuration, kRaw, kFieldCount };

struct EntryForm {
  std::string_view expected;         // how an invalid type names the record
  std::string_view length_expected;  // how a short array names it
  std::array<std::string_view, kFieldCount> keys;
  bool id_required;
};

constexpr EntryForm kWireForm{"struct HistoryEntry",
                              "struct HistoryEntry with 9 elements",
                              {"id", "timestampUtc", "processName", "windowTitle", "browserUrl",
                               "browserHost", "text", "durationMs", "rawText"},
                              true};

constexpr EntryForm kLegacyForm{"struct StoredHistoryEntry",
                                "struct StoredHistoryEntry with 9 elements",
                                {"Id", "TimestampUtc", "ProcessName", "WindowTitle", "BrowserUrl",
                                 "BrowserHost", "Text", "DurationMs", "RawText"},
                                false};

bool is_required(const EntryForm& form, int field) {
  return field == kTimestamp || field == kProcess || field == kText ||
         (field == kId && form.id_required);
}

bool read_text(json::TextReader& reader, std::string& out) {
  std::string_view view;
  if (!reader.read_str(view)) return false;
  out.assign(view);
  return true;
}

bool read_optional_text(json::TextReader& reader, std::optional<std::string>& out) {
  bool is_null = false;
  if (!reader.read_null(is_null)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  std::string value;
  if (!read_text(reader, value)) return false;
  out = std::move(value);
  return true;
}

bool read_optional_number(json::TextReader& reader, std::optional<double>& out) {
  bool is_null = false;
  if (!reader.read_null(is_null)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  json::Number number;
  if (!reader.read_number(number, "f64")) return false;
  switch (number.kind) {
    case json::Number::Kind::Unsigned:
      out = static_cast<double>(number.u);
      break;
    case json::Number::Kind::Signed:
      out = static_cast<double>(number.i);
      break;
    case json::Number::Kind::Float:
      out = number.f;
      break;
  }
  return true;
}

bool read_field(json::TextReader& reader, const EntryForm& form, int field, HistoryEntry& entry) {
  switch (field) {
    case kId:
      if (form.id_required) return read_text(reader, entry.id);
      {
        std::optional<std::string> id;
        if (!read_optional_text(reader, id)) return false;
        entry.id = id.value_or("");
        return true;
      }
    case kTimestamp:
      return read_text(reader, entry.timestamp_utc);
    case kProcess:
      return read_text(reader, entry.process_name);
    case kWindow:
      return read_optional_text(reader, entry.window_title);
    case kUrl:
      return read_optional_text(reader, entry.browser_url);
    case kHost:
      return read_optional_text(reader, entry.browser_host);
    case kText:
      return read_text(reader, entry.text);
    case kDuration:
      return read_optional_number(reader, entry.duration_ms);
    case kRaw:
      return read_optional_text(reader, entry.raw_text);
    default:
      return false;
  }
}

bool read_entry(json::TextReader& reader, const EntryForm& form, HistoryEntry& out) {
  HistoryEntry entry;
  auto on_map = [&]() -> bool {
    std::array<bool, kFieldCount> seen{};
    bool first = true;
    while (true) {
      std::string_view key_view;
      json::Step step = reader.next_key(first, key_view);
      if (step == json::Step::Failed) return false;
      if (step == json::Step::End) break;
      int field = -1;
      for (int i = 0; i < kFieldCount; ++i) {
        if (form.keys[static_cast<std::size_t>(i)] == key_view) field = i;
      }
      if (field < 0) {
        if (!reader.value_colon() || !reader.skip_value()) return false;
        continue;
      }
      // A repeated key is reported where it stands, before its value is read.
      if (seen[static_cast<std::size_t>(field)]) {
        return reader.fail_custom(
            json::duplicate_field_text(form.keys[static_cast<std::size_t>(field)]));
      }
      seen[static_cast<std::size_t>(field)] = true;
      if (!reader.value_colon() || !read_field(reader, form, field, entry)) return false;
    }
    for (int i = 0; i < kFieldCount; ++i) {
      if (!seen[static_cast<std::size_t>(i)] && is_required(form, i)) {
        return reader.fail_custom(json::missing_field_text(form.keys[static_cast<std::size_t>(i)]));
      }
    }
    return true;
  };
  auto on_seq = [&]() -> bool {
    bool first = true;
    for (int i = 0; i < kFieldCount; ++i) {
      json::Step step = reader.next_element(first);
      if (step == json::Step::Failed) return false;
      if (step == json::Step::End) {
        return reader.fail_custom(
            json::invalid_length_text(static_cast<std::size_t>(i), form.length_expected));
      }
      if (!read_field(reader, form, i, entry)) return false;
    }
    return true;
  };
  if (!reader.read_struct(form.expected, on_map, on_seq)) return false;
  out = std::move(entry);
  return true;
}

}  // namespace

void write_history_entry_json(json::Writer& writer, const HistoryEntry& entry) {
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
  if (entry.duration_ms && std::isfinite(*entry.duration_ms)) {
    writer.f64(*entry.duration_ms);
  } else {
    writer.null();
  }
  optional_text("rawText", entry.raw_text);
  writer.end_object();
}

void serialize_history_entry_json(const std::vector<HistoryEntry>& entries, json::Writer& writer) {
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
  return read_entry(reader, kWireForm, out);
}

bool read_history_entries_json(json::TextReader& reader, std::vector<HistoryEntry>& out) {
  std::vector<HistoryEntry> entries;
  bool ok = reader.read_seq("a sequence", [&]() -> bool {
    bool first = true;
    while (true) {
      json::Step step = reader.next_element(first);
      if (step == json::Step::Failed) return false;
      if (step == json::Step::End) return true;
      HistoryEntry entry;
      if (!read_history_entry_json(reader, entry)) return false;
      entries.push_back(std::move(entry));
    }
  });
  if (!ok) return false;
  out = std::move(entries);
  return true;
}

Result<HistoryEntry> parse_history_entry_json(std::string_view text) {
  json::TextReader reader(text);
  HistoryEntry entry;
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
  // Only spaces, tabs and carriage returns may follow the object on its line.
  json::TextReader reader(line);
  HistoryEntry entry;
  if (!read_entry(reader, kLegacyForm, entry)) return std::nullopt;
  std::string_view rest = line.substr(reader.offset());
  if (rest.find_first_not_of(" \t\r") != std::string_view::npos) return std::nullopt;
  return entry;
}

}  // namespace torvel::history
