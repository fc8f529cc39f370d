// History subcommands: record, search, statistics, export and the legacy import, against the
// history of the data folder (APPDATA decides where it is).

#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "command_registry.h"
#include "commands/setup_snapshot.h"
#include "core/json/writer.h"
#include "history/data_store.h"
#include "history/entry_identity.h"
#include "history/history_export.h"
#include "history/history_json.h"
#include "history/queries.h"
#include "history/recording.h"

namespace torvel::devtool {
namespace {

// Three outcomes stay apart: an absent option is a success holding an empty optional, a whole
// number is a success holding its value, and anything else is an InvalidInput error. Callers
// therefore test the Result first and the optional inside it second.
template <typename Integer>
Result<std::optional<Integer>> integer_option(Args args, std::string_view name) {
  auto text = option_value(args, name);
  if (!text) return std::optional<Integer>{};
  Integer value{};
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  // from_chars stops without an error at the first character it cannot use: "20x" gives 20 with
  // end on the x, so only the comparison with the text's end refuses it. An empty text, a value
  // too large for Integer, or a minus sign when Integer is unsigned comes back through error.
  if (error != std::errc() || end != text->data() + text->size()) {
    return fail(std::string(name) + " expects a whole number, got \"" + *text + "\".",
                ErrorKind::InvalidInput);
  }
  return std::optional<Integer>(value);
}

// history-record [--retention-days N] < entry.json: records the entry as a dictation does, then
// applies the retention when one is given.
Result<void> history_record(Args args) {
  // Parsed before standard input is read and the store is opened, so a mistyped number fails with
  // nothing recorded.
  auto retention = integer_option<std::int32_t>(args, "--retention-days");
  if (!retention) return fail(retention.error());
  auto entry = history::parse_history_entry_json(read_stdin());
  if (!entry) return fail(entry.error());
  auto store = history::resolve_history_store();
  if (!store) return fail(store.error());
  if (auto recorded = history::record_history_entry(*store, *entry); !recorded) {
    return fail(recorded.error());
  }
  // This asks whether the option was given, not whether the number is nonzero: --retention-days 0
  // also calls the prune, with 0. The entry is already recorded here, so a failed prune reports an
  // error but does not undo the recording.
  if (*retention) {
    if (auto pruned = history::prune_history_by_age(*store, **retention); !pruned) {
      return fail(pruned.error());
    }
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("id").string(history::effective_history_entry_id(*entry));
  w.end_object();
  std::cout << out << "\n";
  return {};
}

// history-search [--query TEXT] [--app NAME] [--limit N]: newest first, 100 by default.
Result<void> history_search(Args args) {
  auto limit = integer_option<std::uint64_t>(args, "--limit");
  if (!limit) return fail(limit.error());
  // A missing --query or --app goes on as an empty optional. The 100 stands in only for a missing
  // --limit; --limit 0 is passed on as 0.
  auto entries = history::search_history_entries(option_value(args, "--query"),
                                                 option_value(args, "--app"), limit->value_or(100));
  if (!entries) return fail(entries.error());
  std::cout << history::history_entries_to_json(*entries) << "\n";
  return {};
}

// Prints the statistics object alone; history-import-legacy writes the same object through the
// same writer, under its "stats" key.
Result<void> history_stats(Args) {
  auto store = history::resolve_history_store();
  if (!store) return fail(store.error());
  auto stats = history::query_history_stats(*store);
  if (!stats) return fail(stats.error());
  std::string out;
  json::Writer w(out);
  commands::write_history_stats(w, *stats);
  std::cout << out << "\n";
  return {};
}

// history-export --format json|csv --out FILE: the whole history, newest first.
Result<void> history_export(Args args) {
  auto out_path = option_value(args, "--out");
  if (!out_path) return fail("history-export needs --out FILE.", ErrorKind::InvalidInput);
  // No query, no app and kNoHistoryLimit: without the explicit limit constant an export could be
  // cut short the way a search is by its default.
  auto entries =
      history::search_history_entries(std::nullopt, std::nullopt, history::kNoHistoryLimit);
  if (!entries) return fail(entries.error());
  // The format's text is handed over as typed, so an unknown one is for export_history to judge,
  // after the history has been read. Standard output gets only the count; the entries go to the
  // --out file.
  auto count =
      history::export_history(*out_path, option_value(args, "--format").value_or("json"), *entries);
  if (!count) return fail(count.error());
  std::cout << *count << "\n";
  return {};
}

// history-import-legacy: opens the store, which imports "history.jsonl" once and back-fills the
// statistics, then reports what the store holds.
Result<void> history_import_legacy(Args) {
  auto store = history::resolve_history_store();
  if (!store) return fail(store.error());
  // Reads through the store opened above, so the entry count and the statistics both describe it
  // as it stands after the import.
  auto entries =
      history::query_history(*store, history::kNoHistoryLimit, std::nullopt, std::nullopt);
  if (!entries) return fail(entries.error());
  auto stats = history::query_history_stats(*store);
  if (!stats) return fail(stats.error());
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("entries").number(static_cast<unsigned long long>(entries->size()));
  w.key("stats");
  commands::write_history_stats(w, *stats);
  w.end_object();
  std::cout << out << "\n";
  return {};
}

TORVEL_DEVTOOL_COMMAND("history-record", "[--retention-days N] < entry.json", history_record);
TORVEL_DEVTOOL_COMMAND("history-search", "[--query TEXT] [--app NAME] [--limit N]", history_search);
TORVEL_DEVTOOL_COMMAND("history-stats", "", history_stats);
TORVEL_DEVTOOL_COMMAND("history-export", "--format json|csv --out FILE", history_export);
TORVEL_DEVTOOL_COMMAND("history-import-legacy", "", history_import_legacy);

}  // namespace
}  // namespace torvel::devtool
