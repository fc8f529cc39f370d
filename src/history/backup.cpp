/*
 * Writes the settings and optionally the history as one JSON document, and puts such a document
 * back. An export queries the entries, serializes them with the settings and writes the file. A
 * restore parses and checks the file, replaces the values a backup may not decide with the current
 * ones, and writes the history inside an open transaction. It then saves the settings, registers
 * the shortcut, commits, and hands the settings to the running program. This order lets a failure
 * up to the commit be answered by dropping the transaction and applying the previous settings
 * again.
 */
#include "history/backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "core/file_io.h"
#include "core/json/record.h"
#include "core/json/text_reader.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "history/entry_identity.h"
#include "history/history_export.h"
#include "history/history_json.h"
#include "history/queries.h"
#include "history/recording.h"
#include "history/text_rules.h"
#include "settings/endpoint_confirmation.h"
#include "settings/wire/app_settings_wire.h"

namespace torvel::history {
namespace {

// The position of a key is its case number in read_member and its place in the array form. The
// first two are the required ones, so a change of order or length must be carried through
// BackupReader's loops and the seen array.
constexpr std::string_view kBackupKeys[] = {"version", "settings", "history"};

// Reads the document's top level, given either as an object or as an array, into backup. It keeps
// a reference to the reader, which must outlive it. After a failed read the error is in
// member_error if that is set, otherwise in the reader.
struct BackupReader {
  json::TextReader& reader;
  TorvelBackup backup;
  std::optional<Error> member_error;  // an error of a member reader that returns a Result

  // Expects an index from 0 to 2; the default case stands for 2, the history. Both callers keep to
  // that range.
  bool read_member(std::size_t index) {
    switch (index) {
      case 0:
        return json::codec_for<std::uint32_t>().read(reader, backup.version);
      case 1: {
        auto read = settings::deserialize_app_settings_json(reader);
        if (!read) {
          member_error = read.error();
          return false;
        }
        backup.settings = std::move(*read);
        return true;
      }
      default: {
        bool is_null = false;
        // A false return is a failed read, not the answer "not null"; that answer comes in
        // is_null.
        if (!reader.read_null(is_null)) return false;
        if (is_null) {
          backup.history.reset();
          return true;
        }
        std::vector<HistoryEntry> entries;
        if (!read_history_entries_json(reader, entries)) return false;
        backup.history = std::move(entries);
        return true;
      }
    }
  }

  bool read() {
    auto on_map = [this](json::TextMapAccess& map) -> bool {
      bool seen[3] = {false, false, false};
      while (true) {
        std::string_view key;
        json::Step step = map.next_key(key);
        if (step == json::Step::Failed) return false;
        if (step == json::Step::End) break;
        // 3 stands for "no known key", one past the last valid index.
        std::size_t index = 3;
        for (std::size_t i = 0; i < 3; ++i) {
          if (kBackupKeys[i] == key) index = i;
        }
        if (index == 3) {
          // An unknown key is passed over with its value, so a file with extra members can still
          // be read.
          if (!map.skip_value()) return false;
          continue;
        }
        // Checked before the value is read, so a repeated key fails the whole document instead of
        // overwriting the first value.
        if (seen[index]) return map.fail(json::duplicate_field_text(kBackupKeys[index]));
        seen[index] = true;
        if (map.value() == nullptr || !read_member(index)) return false;
      }
      // Stops at 2 because the history may be left out: an object with only version and settings
      // is accepted, and history stays empty.
      for (std::size_t i = 0; i < 2; ++i) {
        if (!seen[i]) return map.fail(json::missing_field_text(kBackupKeys[i]));
      }
      return true;
    };
    auto on_seq = [this](json::TextSeqAccess& seq) -> bool {
      // The array form has no optional member: with two elements the third call to next reports
      // the end, and the read fails with i = 2. A backup without history needs null in third
      // place.
      for (std::size_t i = 0; i < 3; ++i) {
        json::TextReader* element = nullptr;
        json::Step step = seq.next(element);
        if (step == json::Step::Failed) return false;
        if (step == json::Step::End) {
          return seq.fail(json::invalid_length_text(i, "struct TorvelBackup with 3 elements"));
        }
        if (!read_member(i)) return false;
      }
      return true;
    };
    return reader.read_struct("struct TorvelBackup", on_map, on_seq) && reader.finish();
  }
};

// Writes the backup's entries into the store inside the caller's transaction: the entry rows are
// replaced by the backup's (of two with one id the later stays), and only identifiers that were
// not stored before the restore are counted, each once. They are counted oldest first, so the
// first and last dictation times come out as they were where the backup was made.
Result<void> write_backup_history(sqlite::Connection& connection,
                                  const std::vector<HistoryEntry>& entries) {
  // Collected before the DELETE below. Taken afterwards the set would be empty, and entries
  // already in the statistics would be counted a second time.
  std::set<std::string> stored_before;
  {
    auto ids = connection.prepare("SELECT id FROM history_entries");
    if (!ids) return fail(ids.error());
    while (true) {
      auto row = ids->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = ids->text_column(0);
      if (id) stored_before.insert(std::move(*id));
    }
  }
  if (auto cleared = connection.execute("DELETE FROM history_entries"); !cleared) return cleared;
  std::map<std::string, const HistoryEntry*> to_count;
  for (const auto& entry : entries) {
    // Entries with blank text are neither stored nor counted.
    if (trim(entry.text).empty()) continue;
    if (auto inserted = insert_history_entry(connection, entry); !inserted) return inserted;
    std::string id = effective_history_entry_id(entry);
    // Assignment lets a later entry replace an earlier one with the same id. For ids A, B, A with
    // B stored before, to_count ends with A alone, pointing at the third entry. The pointers refer
    // into entries, which must stay unchanged until the counting is done.
    if (!stored_before.contains(id)) to_count[id] = &entry;
  }
  // to_count is ordered by id, so the entries are paired with their time keys and sorted again.
  // Entries with equal keys keep their id order.
  std::vector<std::pair<std::string, const HistoryEntry*>> in_time_order;
  in_time_order.reserve(to_count.size());
  for (const auto& [id, entry] : to_count) {
    in_time_order.emplace_back(history_sort_key(entry->timestamp_utc), entry);
  }
  std::stable_sort(in_time_order.begin(), in_time_order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [sort_key, entry] : in_time_order) {
    if (auto counted = record_dictation_stats(connection, *entry); !counted) return counted;
  }
  return {};
}

// Puts the previous settings, launch at login and shortcut back after a later step failed;
// returns what could not be put back, if anything.
std::optional<std::string> roll_back_settings(const settings::AppSettings& previous,
                                              const RuntimeHooks& hooks) {
  // Each of the three steps is tried even if one before it failed, so as much as possible is put
  // back and the messages are gathered.
  std::vector<std::string> failures;
  if (auto saved = hooks.persist_settings(previous); !saved)
    failures.push_back(saved.error().message);
  if (auto autostart = hooks.apply_launch_at_startup(previous.launch_at_startup); !autostart) {
    failures.push_back(autostart.error().message);
  }
  if (auto shortcut = hooks.register_recipe_picker_hotkey(previous.recipe_picker_hotkey,
                                                          previous.recipes_enabled);
      !shortcut) {
    failures.push_back(shortcut.error().message);
  }
  if (failures.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(failures, " "));
}

// Keeps the error that caused the rollback, with its kind, and only lengthens its message: "X"
// becomes "X Rollback failed: Y" when the rollback failed with "Y".
Error with_rollback(Error error, const std::optional<std::string>& rollback_failure) {
  if (rollback_failure) {
    log_diagnostic_info(fmt::format("restore_backup rollback failed error={}", *rollback_failure));
    error.message += " Rollback failed: " + *rollback_failure;
  }
  return error;
}

}  // namespace

// The history key is written even without a history, as null, which read_member turns back into an
// empty optional. An empty list is something else: restoring it clears the stored entries, while
// null leaves them alone.
std::string serialize_backup(const settings::AppSettings& settings,
                             const std::optional<std::vector<HistoryEntry>>& history) {
  std::string out;
  out.reserve(128);
  json::Writer writer(out, json::Style::Pretty);
  writer.begin_object();
  writer.key("version").number(kBackupVersion);
  writer.key("settings");
  settings::write_backup_settings(writer, settings);
  writer.key("history");
  if (history) {
    serialize_history_entry_json(*history, writer);
  } else {
    writer.null();
  }
  writer.end_object();
  return out;
}

Result<TorvelBackup> parse_backup(std::string_view text) {
  json::TextReader reader(text);
  BackupReader backup_reader{reader, {}, std::nullopt};
  if (!backup_reader.read()) {
    if (backup_reader.member_error) return fail(*backup_reader.member_error);
    return fail(reader.error());
  }
  // A member of a local object is not moved implicitly; without std::move the settings and all
  // entries would be copied.
  return std::move(backup_reader.backup);
}

// The settings are saved first, since a failed save then leaves launch at login untouched. If
// launch at login fails, its error is returned even when the previous settings were saved again,
// so the caller sees a failure either way.
Result<void> persist_settings_and_apply_autostart(const settings::AppSettings& previous,
                                                  const settings::AppSettings& next,
                                                  const RuntimeHooks& hooks) {
  log_diagnostic_info(
      fmt::format("persist_settings_and_apply_autostart start previous_launch_at_startup={} "
                  "next_launch_at_startup={} previous_mascot_enabled={} next_mascot_enabled={}",
                  previous.launch_at_startup, next.launch_at_startup, previous.mascot_enabled,
                  next.mascot_enabled));
  if (auto saved = hooks.persist_settings(next); !saved) return saved;
  log_diagnostic_info("persist_settings_and_apply_autostart save_settings complete");
  if (auto applied = hooks.apply_launch_at_startup(next.launch_at_startup); !applied) {
    log_diagnostic_info(
        fmt::format("persist_settings_and_apply_autostart apply_autostart failed error={}",
                    applied.error().message));
    if (auto rolled_back = hooks.persist_settings(previous); !rolled_back) {
      return fail(fmt::format("{} Rollback failed after autostart error: {}",
                              applied.error().message, rolled_back.error().message));
    }
    return applied;
  }
  log_diagnostic_info("persist_settings_and_apply_autostart complete");
  return {};
}

Result<void> export_backup(std::string_view path, bool include_history,
                           const settings::AppSettings& current, const HistoryStore& store) {
  std::optional<std::vector<HistoryEntry>> history;
  if (include_history) {
    // Asks without limit, search or filter, so the backup is not cut to the number of entries a
    // view would show.
    auto entries = query_history(store, kNoHistoryLimit, std::nullopt, std::nullopt);
    if (!entries) return fail(entries.error());
    history = std::move(*entries);
  }
  return write_export_file(path, serialize_backup(current, history));
}

Result<void> restore_backup(std::string_view path_text, bool restore_history,
                            const HistoryStore& store, const RuntimeHooks& hooks) {
  const std::filesystem::path path{std::string(trim(path_text))};
  auto bytes = read_whole_file(path);
  if (!bytes) return fail("Unable to read backup: " + bytes.error().message, bytes.error().kind);
  auto backup = parse_backup(*bytes);
  if (!backup) {
    return fail("Invalid Torvel backup: " + backup.error().message, ErrorKind::InvalidInput);
  }
  // Comes after parsing, so a file of another version gets this message only if it still reads as
  // this structure; otherwise it is reported as invalid.
  if (backup->version != kBackupVersion) {
    return fail(fmt::format("Unsupported Torvel backup version {}.", backup->version),
                ErrorKind::Unsupported);
  }
  // A backup naming a clean-up endpoint that reads as one host and reaches another is refused
  // whole, before anything changes.
  if (auto checked =
          settings::check_cleanup_endpoint_addresses(backup->settings.ai_post_processing);
      !checked) {
    return fail("This backup cannot be restored. " + checked.error().message,
                ErrorKind::InvalidInput);
  }
  // Taken before anything changes: it supplies the values a backup may not set, and it is what a
  // rollback returns to.
  auto previous = hooks.current_settings();
  if (!previous) return fail(previous.error());
  settings::AppSettings& next = backup->settings;
  // A backup file is outside input: it brings no key, and it does not choose which environment
  // variable a key is read from (that could hand another program's token to its endpoint). The
  // variable the user typed stays.
  next.ai_post_processing.api_key.clear();
  next.ai_post_processing.api_key_environment_variable =
      previous->ai_post_processing.api_key_environment_variable;
  // Nor does it choose where dictations, text and keys are sent: the endpoints in force stay the
  // confirmed ones, and new ones, or the Elvar cloud service turned on, wait for the user's
  // confirmation.
  if (auto recorded = settings::record_current_destinations(*previous); !recorded) {
    return recorded;
  }

  // The history is written first but committed last, so that a failure anywhere leaves it as it
  // was; a dictation recorded meanwhile waits for the commit.
  std::optional<sqlite::Connection> connection;
  // Declared after the connection and so destroyed before it, which lets the transaction end on a
  // connection that still exists when the function returns early.
  std::optional<sqlite::Transaction> transaction;
  // If the history was not asked for or the file has none, both optionals stay empty and the later
  // steps on the transaction are skipped.
  if (restore_history && backup->history) {
    auto opened = open_history_store(store);
    if (!opened) return fail(opened.error());
    connection.emplace(std::move(*opened));
    // An immediate transaction takes SQLite's write lock now rather than at the first write, so
    // the ids read in write_backup_history cannot be outdated by another writer.
    auto begun = sqlite::Transaction::begin_immediate(*connection);
    if (!begun) return fail(begun.error());
    transaction.emplace(std::move(*begun));
    if (auto written = write_backup_history(*connection, *backup->history); !written) {
      return written;
    }
  }

  // No roll_back_settings here: the called function saves the previous settings again itself, and
  // the shortcut has not been touched yet.
  if (auto saved = persist_settings_and_apply_autostart(*previous, next, hooks); !saved) {
    return saved;
  }
  if (auto shortcut =
          hooks.register_recipe_picker_hotkey(next.recipe_picker_hotkey, next.recipes_enabled);
      !shortcut) {
    // Ends the history write first, so the database lock is not held while the hooks put the
    // settings back.
    if (transaction) transaction->rollback();
    return fail(with_rollback(shortcut.error(), roll_back_settings(*previous, hooks)));
  }
  if (transaction) {
    // By now the settings, launch at login and shortcut have the new values, so a failed commit
    // has to undo all three.
    if (auto committed = transaction->commit(); !committed) {
      return fail(with_rollback(committed.error(), roll_back_settings(*previous, hooks)));
    }
    connection->close();
    log_diagnostic_info(
        fmt::format("restore_backup history restored entries={}", backup->history->size()));
  }
  // Runs after the commit, so the running program is given settings that are already saved.
  return hooks.apply_settings_to_runtime(next);
}

}  // namespace torvel::history
