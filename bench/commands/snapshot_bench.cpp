// Times the two setup-snapshot commands of the main window through the real dispatcher, over a
// data folder with 100,000 history entries and 200 dictionary entries. Each runs twice: as the
// main window meets it (nothing changed since the last snapshot, so the kept settings, recent
// history and statistics serve) and cold, with settings.json, torvel.db and history.db changed
// before every iteration (outside the timing), which reads everything afresh as every snapshot did
// before the copies were kept. Goals (medians): fast snapshot under 1 ms, full snapshot under
// 20 ms. Run:
//   build/bench/commands/torvel_commands_bench --benchmark_repetitions=10
//   --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "commands/dispatcher.h"
#include "commands/minimal_desktop.h"
#include "core/file_stamp.h"
#include "core/sqlite.h"
#include "history/recording.h"
#include "history/store.h"
#include "platform/credential_store.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/data_paths.h"
#include "settings/settings_store.h"
#include "settings/user_data_db.h"

namespace {

constexpr int kEntries = 100'000;
constexpr int kDictionaryEntries = 200;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "snapshot bench set-up failed: %s\n", message.c_str());
  std::abort();
}

torvel::history::HistoryEntry entry_number(int i) {
  torvel::history::HistoryEntry entry;
  entry.timestamp_utc = "unix-ms:" + std::to_string(1'600'000'000'000LL + i * 960'000LL);
  entry.process_name = i % 3 == 0 ? "code" : (i % 3 == 1 ? "firefox" : "slack");
  entry.window_title = "Window " + std::to_string(i % 50);
  entry.text =
      "meeting notes about the quarterly report, please send the draft item" + std::to_string(i);
  entry.duration_ms = 1000.0 + i % 5000;
  return entry;
}

std::chrono::steady_clock::time_point last_settings_change = std::chrono::steady_clock::now();

// A data folder (APPDATA) filled once for the whole run, with a fake credential store so the
// key check does not wait for a session bus.
torvel::settings::TorvelDataPaths prepare_data_folder() {
  static const torvel::settings::TorvelDataPaths prepared = [] {
    char pattern[] = "/tmp/torvel-snapshot-bench-XXXXXX";
    static const std::filesystem::path folder = ::mkdtemp(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    setenv("APPDATA", folder.c_str(), 1);
    torvel::platform::use_credential_store(
        std::make_shared<torvel::platform::FakeCredentialStore>());
    auto paths = torvel::settings::resolve_data_paths();
    if (!paths) die(paths.error().message);

    torvel::settings::AppSettings settings;
    settings.history_limit = 100;
    for (int i = 0; i < kDictionaryEntries; ++i) {
      if (i % 2 == 0) {
        settings.user_dictionary.push_back(torvel::settings::ReplacementEntry{
            "spoken " + std::to_string(i), "Written " + std::to_string(i), i % 4 == 0});
      } else {
        settings.user_dictionary.push_back(
            torvel::settings::VocabularyEntry{"Term" + std::to_string(i), false});
      }
    }
    if (auto saved = torvel::settings::persist_settings(settings); !saved) {
      die(saved.error().message);
    }
    last_settings_change = std::chrono::steady_clock::now();

    const auto store = torvel::history::history_store_for_path(paths->history_path);
    const auto start = std::chrono::steady_clock::now();
    auto connection = torvel::history::open_history_store(store);
    if (!connection) die(connection.error().message);
    auto transaction = torvel::sqlite::Transaction::begin_immediate(*connection);
    if (!transaction) die(transaction.error().message);
    for (int i = 0; i < kEntries; ++i) {
      const auto entry = entry_number(i);
      if (auto inserted = torvel::history::insert_history_entry(*connection, entry); !inserted) {
        die(inserted.error().message);
      }
      if (auto counted = torvel::history::record_dictation_stats(*connection, entry); !counted) {
        die(counted.error().message);
      }
    }
    if (auto committed = transaction->commit(); !committed) die(committed.error().message);
    connection->close();
    std::fprintf(stderr, "recorded %d entries in %.2f s\n", kEntries,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return *paths;
  }();
  return prepared;
}

// A settings file younger than the file system's time step is read afresh every time: wait until
// it is settled, as it is whenever the user has not just saved.
void wait_until_settings_settled() {
  std::this_thread::sleep_until(last_settings_change +
                                std::chrono::nanoseconds(torvel::kFileTimeStepNs) +
                                std::chrono::milliseconds(100));
}

// Two commits that change a row and put it back: the database's data version moves, nothing else.
// (A row rewritten with the same values is no change to SQLite: it writes nothing.)
void touch_database(const std::filesystem::path& path, const char* sql) {
  auto connection = torvel::sqlite::Connection::open(path, 5000);
  if (!connection) die(connection.error().message);
  if (auto done = connection->execute(sql); !done) die(done.error().message);
}

// What a save, a dictation and a learned word leave behind, without changing any value.
void touch_everything(const torvel::settings::TorvelDataPaths& paths) {
  if (::utimensat(AT_FDCWD, paths.settings_path.c_str(), nullptr, 0) != 0) {
    die("cannot touch settings.json");
  }
  last_settings_change = std::chrono::steady_clock::now();
  touch_database(paths.history_path,
                 "UPDATE history_stats_totals SET total_words = total_words + 1 WHERE id = 1; "
                 "UPDATE history_stats_totals SET total_words = total_words - 1 WHERE id = 1");
  touch_database(torvel::settings::user_data_db_path(torvel::settings::data_root(paths)),
                 "UPDATE dictionary_entries SET usage_count = usage_count + 1 WHERE rowid = "
                 "(SELECT min(rowid) FROM dictionary_entries); "
                 "UPDATE dictionary_entries SET usage_count = usage_count - 1 WHERE rowid = "
                 "(SELECT min(rowid) FROM dictionary_entries)");
}

void run_snapshot_command(benchmark::State& state, const char* command,
                          std::size_t expected_entries, bool cold) {
  const auto paths = prepare_data_folder();
  if (!cold) wait_until_settings_settled();
  torvel::commands::Dispatcher dispatcher;
  auto& context = dispatcher.context();
  context.set_managers_ready(true);
  context.set_desktop(torvel::commands::minimal_desktop_services(context));
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      touch_everything(paths);
      state.ResumeTiming();
    }
    bool ok = false;
    std::size_t bytes = 0;
    torvel::shell::Invocation call{
        command, "{}", "main",
        torvel::shell::Responder(command, [&](bool answered, std::string text) {
          ok = answered;
          bytes = text.size();
        })};
    dispatcher.invoke(call);
    if (!ok) state.SkipWithError("the snapshot command failed");
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["history"] = static_cast<double>(expected_entries);
}

void BM_LoadFastSetupSnapshot(benchmark::State& state) {
  run_snapshot_command(state, "load_fast_setup_snapshot", 20, false);
}
BENCHMARK(BM_LoadFastSetupSnapshot)->Unit(benchmark::kMillisecond);

void BM_LoadFastSetupSnapshotCold(benchmark::State& state) {
  run_snapshot_command(state, "load_fast_setup_snapshot", 20, true);
}
BENCHMARK(BM_LoadFastSetupSnapshotCold)->Unit(benchmark::kMillisecond);

void BM_LoadSetupSnapshot(benchmark::State& state) {
  run_snapshot_command(state, "load_setup_snapshot", 100, false);
}
BENCHMARK(BM_LoadSetupSnapshot)->Unit(benchmark::kMillisecond);

void BM_LoadSetupSnapshotCold(benchmark::State& state) {
  run_snapshot_command(state, "load_setup_snapshot", 100, true);
}
BENCHMARK(BM_LoadSetupSnapshotCold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
