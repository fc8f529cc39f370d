/*
 * Builds the store from the settings' data paths on each call and keeps no handle here, so a path
 * error comes back from the call that met it.
 */
#include "history/data_store.h"

#include "history/cached_reads.h"
#include "history/queries.h"
#include "history/start_check.h"
#include "settings/data_paths.h"

namespace torvel::history {

Result<HistoryStore> resolve_history_store() {
  auto paths = settings::resolve_data_paths();
  if (!paths) return fail(paths.error());
  return history_store_for_path(paths->history_path);
}

void close_history_at_exit() {
  // The check and the kept reads end before the store closes; without resolvable paths the last
  // step is skipped silently.
  stop_history_check();
  close_cached_history_reads();
  if (auto store = resolve_history_store()) close_history_store(*store);
}

Result<std::vector<HistoryEntry>> search_history_entries(
    const std::optional<std::string>& search, const std::optional<std::string>& app_filter,
    std::uint64_t limit) {
  auto store = resolve_history_store();
  if (!store) return fail(store.error());
  return query_history(*store, limit, search, app_filter);
}

}  // namespace torvel::history
