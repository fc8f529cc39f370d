#pragma once

// Shared helpers of the history tests: a store in a temporary folder, entry builders and direct
// SQL reads of the database.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/sqlite.h"
#include "fixtures/temp_data_folder.h"
#include "history/history_entry.h"
#include "history/store.h"

namespace torvel::history::testing {

HistoryEntry make_entry(std::string id, std::string timestamp, std::string text,
                        std::string process = "notepad");

// A store below a fresh temporary folder.
struct StoreFixture {
  torvel::testing::TempDataFolder folder;
  HistoryStore store = history_store_for_path(folder.file("history.db"));
};

// A plain connection that runs no schema work, for looking at the file from outside. It has the
// search index's folding, which writing entries needs.
sqlite::Connection raw_connection(const std::filesystem::path& path);
// The first column of the first row as text ("NULL" for NULL), or "" when there is no row.
std::string scalar(const std::filesystem::path& path, const std::string& sql);

// Sets TZ for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace torvel::history::testing
