/*
 * Checks the text of exported history as CSV and as JSON, the writing of it to a file, and the
 * reading of entries from JSON. The formatters are tested as plain text first; export_history then
 * picks one by format name, writes the file and returns the number of entries. CSV leaves out the
 * id and the raw text, which JSON keeps. Entries are read in two forms with different keys: the
 * current one, whose error texts are fixed to the column, and the legacy line.
 */
#include "history/history_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "history/history_json.h"
#include "history_test_support.h"

namespace torvel::history {
namespace {

using testing::make_entry;

// Fills the optional fields too, and holds a quote and a comma, which CSV has to protect. Tests
// pair it with a bare entry.
HistoryEntry full_entry() {
  HistoryEntry entry = make_entry("h1", "unix-ms:1700000000000", "a\"b", "notepad");
  entry.window_title = "Title, with comma";
  entry.browser_url = "https://example.org/x";
  entry.browser_host = "example.org";
  entry.duration_ms = 1500;
  entry.raw_text = "raw";
  return entry;
}

TEST(HistoryExport, CsvFieldsAndLines) {
  EXPECT_EQ(escape_csv_field("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(escape_csv_field("two\r\nlines, and commas"), "\"two\r\nlines, and commas\"");
  struct DurationCase {
    double value;
    const char* text;
  };
  // Durations are plain decimals without an exponent or a needless .0, so 1e-7 is written out as
  // 0.0000001. JSON differs: it gives 1500.0.
  const DurationCase durations[] = {
      {1500, "1500"},      {1234.5, "1234.5"},          {0.25, "0.25"},
      {1e-7, "0.0000001"}, {1e16, "10000000000000000"}, {0, "0"}};
  for (const auto& d : durations)
    EXPECT_EQ(format_csv_duration(d.value), d.text);

  HistoryEntry bare = make_entry("h2", "unix-ms:1", "line one\nline two");
  // CRLF stands between lines, not after the last. A missing text is an empty quoted field but a
  // missing duration is nothing at all, so the bare row ends in a comma. The line feed in its text
  // stays inside the quotes and does not end the row.
  EXPECT_EQ(history_entries_to_csv({full_entry(), bare}),
            "timestamp_utc,process_name,window_title,browser_url,browser_host,text,duration_ms\r\n"
            "\"unix-ms:1700000000000\",\"notepad\",\"Title, with comma\",\"https://example.org/x\","
            "\"example.org\",\"a\"\"b\",1500\r\n"
            "\"unix-ms:1\",\"notepad\",\"\",\"\",\"\",\"line one\nline two\",");
  EXPECT_EQ(history_entries_to_csv({}),
            "timestamp_utc,process_name,window_title,browser_url,browser_host,text,duration_ms");
}

TEST(HistoryExport, PrettyJsonKeepsIdRawTextAndNulls) {
  HistoryEntry bare = make_entry("h2", "unix-ms:1", "caf\xc3\xa9");
  EXPECT_EQ(history_entries_to_pretty_json({}), "[]");
  EXPECT_EQ(history_entries_to_pretty_json({full_entry(), bare}),
            "[\n"
            "  {\n"
            "    \"id\": \"h1\",\n"
            "    \"timestampUtc\": \"unix-ms:1700000000000\",\n"
            "    \"processName\": \"notepad\",\n"
            "    \"windowTitle\": \"Title, with comma\",\n"
            "    \"browserUrl\": \"https://example.org/x\",\n"
            "    \"browserHost\": \"example.org\",\n"
            "    \"text\": \"a\\\"b\",\n"
            "    \"durationMs\": 1500.0,\n"
            "    \"rawText\": \"raw\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"h2\",\n"
            "    \"timestampUtc\": \"unix-ms:1\",\n"
            "    \"processName\": \"notepad\",\n"
            "    \"windowTitle\": null,\n"
            "    \"browserUrl\": null,\n"
            "    \"browserHost\": null,\n"
            "    \"text\": \"caf\xc3\xa9\",\n"
            "    \"durationMs\": null,\n"
            "    \"rawText\": null\n"
            "  }\n"
            "]");
}

TEST(HistoryExport, FormatChoice) {
  struct Case {
    const char* format;
    bool csv;
  };
  // The whole name must be csv in any mix of case. Nothing is trimmed, so a stray space makes it
  // another format.
  const Case cases[] = {{"csv", true},   {"CSV", true},       {"Csv", true},
                        {"xlsx", false}, {"", false},         {"csv ", false},
                        {" csv", false}, {"text/csv", false}, {"json", false}};
  for (const auto& c : cases)
    EXPECT_EQ(is_csv_format(c.format), c.csv) << c.format;
}

TEST(HistoryExport, WritesTrimmedPathAtomically) {
  torvel::testing::TempDataFolder folder;
  folder.write("out.csv", "old content that is longer than the new one");
  const std::string path = "  " + folder.file("out.csv").string() + " \n";
  auto count = export_history(path, "CSV", {full_entry()});
  ASSERT_TRUE(count.has_value()) << count.error().message;
  EXPECT_EQ(*count, 1u);
  // The header's first 14 characters show that the old content was replaced.
  EXPECT_EQ(folder.read("out.csv").substr(0, 14), "timestamp_utc,");
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("out.csv").c_str(), &info), 0);
  // The mask drops the file type bits. The owner alone may read and write the export, also where
  // it replaces a file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // An empty history is no error: the file is still written and the count is 0.
  auto empty = export_history(folder.file("empty.json").string(), "json", {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, 0u);
  EXPECT_EQ(folder.read("empty.json"), "[]");
}

TEST(HistoryExport, PathErrors) {
  torvel::testing::TempDataFolder folder;
  auto blank = export_history(" \t ", "csv", {});
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().message, "Export path is required.");

  // Missing folders are not created; the system's error text and number are passed on.
  auto missing = export_history(folder.file("no/such/folder/x.csv").string(), "csv", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "Unable to write export: No such file or directory (os error 2)");

  // A failed write leaves the existing file whole: the target is a folder here, so the rename
  // fails.
  folder.write("keep/inside.txt", "x");
  auto onto_folder = export_history(folder.file("keep").string(), "csv", {full_entry()});
  ASSERT_FALSE(onto_folder.has_value());
  EXPECT_EQ(onto_folder.error().message.rfind("Unable to write export: ", 0), 0u);
  EXPECT_EQ(folder.read("keep/inside.txt"), "x");
  // A failed export must also remove its temporary file, which would show up here beside the
  // target.
  for (const auto& item : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_EQ(item.path().filename().string().find(".tmp"), std::string::npos) << item.path();
  }
}

TEST(HistoryEntryJson, ReadsTheWireForm) {
  // Keys may come in any order and unknown ones are skipped. Optional fields may be null or
  // absent, and the whole number 12 is read as 12.0.
  auto entry = parse_history_entry_json(
      R"({"text": "hi", "extra": [1, {"a": 2}], "id": "h1", "timestampUtc": "unix-ms:5",
          "processName": "code", "windowTitle": null, "durationMs": 12})");
  ASSERT_TRUE(entry.has_value()) << entry.error().message;
  EXPECT_EQ(entry->id, "h1");
  EXPECT_EQ(entry->window_title, std::nullopt);
  EXPECT_EQ(entry->duration_ms, std::optional<double>(12.0));

  // The array form goes by position, in the key order of the JSON export: the sixth value is the
  // host, the eighth the duration. Missing values need a null to keep the places.
  auto positional = parse_history_entry_json(
      R"(["h1", "unix-ms:5", "code", null, null, "host", "hi", 1.5, null])");
  ASSERT_TRUE(positional.has_value()) << positional.error().message;
  EXPECT_EQ(positional->browser_host, "host");
  EXPECT_EQ(positional->duration_ms, std::optional<double>(1.5));

  struct ErrorCase {
    const char* text;
    const char* message;
  };
  // The column is where reading stopped. A missing field shows only at the closing brace, column
  // 45, but a repeated key is refused at its own end, column 16, before its value is read.
  const ErrorCase errors[] = {
      {R"({"id": "a", "timestampUtc": "t", "text": "x"})",
       "missing field `processName` at line 1 column 45"},
      {R"({"id": "a", "id": "b"})", "duplicate field `id` at line 1 column 16"},
      {R"({"id": null, "timestampUtc": "t", "processName": "p", "text": "x"})",
       "invalid type: null, expected a string at line 1 column 11"},
      {R"(["a", "t"])",
       "invalid length 2, expected struct HistoryEntry with 9 elements at line 1 column 10"},
      {R"("text")",
       "invalid type: string \"text\", expected struct HistoryEntry at line 1 column 6"},
  };
  for (const auto& e : errors) {
    auto parsed = parse_history_entry_json(e.text);
    ASSERT_FALSE(parsed.has_value()) << e.text;
    EXPECT_EQ(parsed.error().message, e.message) << e.text;
  }
}

TEST(HistoryEntryJson, ReadsLegacyLines) {
  struct Case {
    const char* line;
    bool valid;
  };
  // Legacy keys start with a capital, so the current form is refused. Id may be null or absent,
  // and unknown keys and outer whitespace pass, but a repeated key or text after the object makes
  // the line invalid.
  const Case cases[] = {
      {R"({"TimestampUtc": "t", "ProcessName": "p", "Text": "x"})", true},
      {R"(  {"Id": null, "TimestampUtc": "t", "ProcessName": "p", "Text": "x", "Other": 1} )",
       true},
      {"{\"TimestampUtc\": \"t\", \"ProcessName\": \"p\", \"Text\": \"x\"}\t\r", true},
      {R"({"TimestampUtc": "t", "ProcessName": "p"})", false},
      {R"({"timestampUtc": "t", "processName": "p", "text": "x"})", false},
      {R"({"TimestampUtc": "t", "ProcessName": "p", "Text": "x", "Text": "y"})", false},
      {R"({"TimestampUtc": "t", "ProcessName": "p", "Text": "x"} x)", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_legacy_history_line(c.line).has_value(), c.valid) << c.line;
  }
}

}  // namespace
}  // namespace torvel::history
