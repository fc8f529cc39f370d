#include "history/cached_reads.h"

#include <map>
#include <optional>
#include <utility>

#include "core/guarded.h"
#include "core/sqlite_watch.h"
#include "history/queries.h"
#include "history/start_check.h"

namespace torvel::history {
namespace {

// Few limits are ever asked for (the snapshot's 1, 20 and 100, or a smaller history limit).
constexpr std::size_t kKeptLimits = 8;

struct Kept {
  std::filesystem::path database;
  sqlite::DatabaseWatch watch;
  std::optional<sqlite::DatabaseVersion> version;
  std::optional<HistoryStats> stats;
  std::map<std::uint64_t, std::vector<HistoryEntry>> recent;

  void clear_values() {
    stats.reset();
    recent.clear();
  }
};

Guarded<Kept>& kept_reads() {
  static Guarded<Kept> kept("History cached reads");
  return kept;
}

// Brings the kept values up to the database's current version, dropping them when it moved. The
// version is taken before anything is read, so a commit during a read shows next time. False when
// the database cannot be watched: the caller reads without keeping anything.
bool bring_up_to_date(Kept& kept, const HistoryStore& store) {
  if (kept.database != store.database_path) {
    kept = Kept{};
    kept.database = store.database_path;
  }
  std::optional<sqlite::DatabaseVersion> now;
  if (kept.watch.path() == store.database_path) {
    if (auto version = kept.watch.version()) now = *version;
  }
  if (!now) {
    if (auto watch = sqlite::DatabaseWatch::open(store.database_path, kHistoryBusyTimeoutMs)) {
      kept.watch = std::move(*watch);
      if (auto version = kept.watch.version()) now = *version;
    }
  }
  if (!now) {
    kept.clear_values();
    kept.version.reset();
    return false;
  }
  if (kept.version != now) {
    kept.clear_values();
    kept.version = now;
  }
  return true;
}

}  // namespace

Result<std::vector<HistoryEntry>> query_recent_history_cached(const HistoryStore& store,
                                                              std::uint64_t limit) {
  // The watch opens the file too.
  if (auto checked = wait_for_history_check(); !checked) return fail(checked.error());
  auto kept = kept_reads().lock();
  if (!kept || !bring_up_to_date(**kept, store)) {
    return query_history(store, limit, std::nullopt, std::nullopt);
  }
  auto& recent = (*kept)->recent;
  if (auto found = recent.find(limit); found != recent.end()) return found->second;
  auto entries = query_history(store, limit, std::nullopt, std::nullopt);
  if (!entries) return entries;
  if (recent.size() >= kKeptLimits) recent.clear();
  recent.emplace(limit, *entries);
  return entries;
}

Result<HistoryStats> query_history_stats_cached(const HistoryStore& store) {
  if (auto checked = wait_for_history_check(); !checked) return fail(checked.error());
  auto kept = kept_reads().lock();
  if (!kept || !bring_up_to_date(**kept, store)) return query_history_stats(store);
  auto& stats = (*kept)->stats;
  if (stats) return *stats;
  auto read = query_history_stats(store);
  if (read) stats = *read;
  return read;
}

void close_cached_history_reads() {
  if (auto kept = kept_reads().lock()) **kept = Kept{};
}

}  // namespace torvel::history
