// Times the two setup-snapshot commands of the main window through the real dispatcher, over a
// data folder with 100,000 history entries and 200 dictionary entries. Goals (medians): fast
// snapshot under 2 ms, full snapshot under 20 ms. Run:
//   build/bench/commands/torvel_commands_bench --benchmark_repetitions=10
//   --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "commands/dispatcher.h"
#include "commands/minimal_desktop.h"
#include "core/sqlite.h"
#include "history/recording.h"
#include "history/store.h"
#include "platform/credential_store.h"
#include "platform/fake/fake_credential_store.h"
#include "settings/data_paths.h"
#include "settings/settings_store.h"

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

// A data folder (APPDATA) filled once for the whole run, with a fake credential store so the
// key check does not wait for a session bus.
void prepare_data_folder() {
  static const bool done = [] {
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
    return true;
  }();
  (void)done;
}

void run_snapshot_command(benchmark::State& state, const char* command,
                          std::size_t expected_entries) {
  prepare_data_folder();
  torvel::commands::Dispatcher dispatcher;
  auto& context = dispatcher.context();
  context.set_managers_ready(true);
  context.set_desktop(torvel::commands::minimal_desktop_services(context));
  for (auto _ : state) {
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
  run_snapshot_command(state, "load_fast_setup_snapshot", 20);
}
BENCHMARK(BM_LoadFastSetupSnapshot)->Unit(benchmark::kMillisecond);

void BM_LoadSetupSnapshot(benchmark::State& state) {
  run_snapshot_command(state, "load_setup_snapshot", 100);
}
BENCHMARK(BM_LoadSetupSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
