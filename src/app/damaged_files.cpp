/*
 * Finds damaged data files, moves them out of the way and turns the outcome into log lines, a
 * notification text and notices for the main window. Each check appends a SetAsideFile to a shared
 * list, for a successful move as well as a failed one, and an empty kept_as tells the later steps
 * which it was. At start the settings file and the user database are checked on the calling
 * thread; their results then travel into the history check's callback, which adds its own and
 * shows one notification for the combined list.
 */
#include "app/damaged_files.h"

#include <fmt/format.h>

#include <chrono>

#include "core/file_io.h"
#include "core/log.h"
#include "core/sqlite.h"
#include "history/start_check.h"
#include "platform/notifier.h"
#include "settings/data_paths.h"
#include "settings/settings_file.h"
#include "settings/user_data_db.h"

namespace torvel::app {
namespace {

// Passed to each database check as the longest wait for a lock held by another connection, in
// milliseconds.
constexpr int kBusyTimeoutMs = 5000;

// Adds exactly one entry per call, whether or not the move worked: success fills kept_as, failure
// fills `failure`. The companions are name suffixes of files that have to move along with the main
// one.
void set_aside(std::vector<SetAsideFile>& found, const std::filesystem::path& path,
               std::string reason, std::string consequence,
               std::initializer_list<std::string_view> companions = {}) {
  SetAsideFile file{path.filename().string(), {}, std::move(reason), std::move(consequence), {}};
  if (auto kept = set_aside_damaged_file(path, companions)) {
    file.kept_as = std::move(*kept);
  } else {
    file.failure = kept.error().message;
  }
  found.push_back(std::move(file));
}

// A database's journal and write-ahead log belong to it: left beside a new file of the same
// name, SQLite would read them into it.
void set_aside_database(std::vector<SetAsideFile>& found, const std::filesystem::path& path,
                        std::string consequence, const std::atomic<bool>* stop = nullptr) {
  // An empty result means no damage was found and leaves both the list and the files untouched.
  // Otherwise it holds the reason shown to the user.
  if (auto damage = sqlite::database_damage(path, kBusyTimeoutMs, stop)) {
    set_aside(found, path, std::move(*damage), std::move(consequence),
              {"-journal", "-wal", "-shm"});
  }
}

// Writes one line per entry. The text differs by outcome, so a log shows whether the damaged file
// is still in place.
void log_set_aside(const std::vector<SetAsideFile>& files) {
  for (const auto& file : files) {
    if (file.kept_as.empty()) {
      log_diagnostic_info(
          fmt::format("damaged data file could not be set aside file={} error={} "
                      "reason={}",
                      file.name, file.failure, file.reason));
    } else {
      log_diagnostic_info(fmt::format("damaged data file set aside file={} kept_as={} reason={}",
                                      file.name, settings::path_to_string(file.kept_as),
                                      file.reason));
    }
  }
}

}  // namespace

std::vector<SetAsideFile> set_aside_damaged_settings_files(const settings::TorvelDataPaths& paths) {
  std::vector<SetAsideFile> found;
  const std::filesystem::path settings_path(paths.settings_path);
  // Only a file that was read and found wrong: one that cannot be read now is no verdict.
  if (auto text = read_whole_file(settings_path, settings::kSettingsFileLimit)) {
    // Damaged means that the text was read but does not parse as stored settings. The parser's
    // message becomes the reason in the notices.
    if (auto parsed = settings::parse_stored_settings(*text); !parsed) {
      set_aside(found, settings_path, parsed.error().message,
                "Torvel uses the default settings; your dictionary, phrases, recipes and history "
                "are kept.");
    }
  }
  // Runs whatever the settings check found, so one start can set aside both files. The list then
  // holds settings.json first.
  set_aside_database(found, settings::user_data_db_path(settings::data_root(paths)),
                     "Your dictionary, phrases and recipes start empty.");
  return found;
}

// Reads the whole database, which can take long, hence `stop`. An empty list after a stop says
// nothing about the file's condition.
std::vector<SetAsideFile> set_aside_damaged_history(const settings::TorvelDataPaths& paths,
                                                    const std::atomic<bool>* stop) {
  std::vector<SetAsideFile> found;
  set_aside_database(found, std::filesystem::path(paths.history_path), "Your history starts empty.",
                     stop);
  return found;
}

std::vector<SetAsideFile> set_aside_damaged_data_files(const settings::TorvelDataPaths& paths) {
  auto found = set_aside_damaged_settings_files(paths);
  for (auto& file : set_aside_damaged_history(paths))
    found.push_back(std::move(file));
  return found;
}

// Entries are separated by a newline with none at the end: two files give two lines, and an empty
// list gives an empty string. The consequence is told only for a file that was moved, since only
// then does Torvel start without it.
std::string damaged_files_notice(const std::vector<SetAsideFile>& files) {
  std::string notice;
  for (const auto& file : files) {
    if (!notice.empty()) notice += "\n";
    if (file.kept_as.empty()) {
      notice += fmt::format("{} is damaged ({}) and could not be set aside: {}", file.name,
                            file.reason, file.failure);
    } else {
      notice += fmt::format("{} was damaged ({}). It is kept as {}. {}", file.name, file.reason,
                            settings::path_to_string(file.kept_as), file.consequence);
    }
  }
  return notice;
}

// The result can be shorter than `files`: with two entries, one of them without kept_as, a single
// notice comes back.
std::vector<settings::DataFileIssue> set_aside_notices(const std::vector<SetAsideFile>& files,
                                                       const settings::TorvelDataPaths& paths) {
  std::vector<settings::DataFileIssue> notices;
  for (const auto& file : files) {
    // One that stayed in place cannot be opened either: the window tells of it as unusable.
    if (file.kept_as.empty()) continue;
    settings::DataFileIssue notice;
    notice.kind = settings::IssueKind::SetAside;
    // The feature is chosen by file name, and any name other than these two counts as History. A
    // further kind of data file would need its own branch here and in the path choice below.
    notice.feature = file.name == "settings.json" ? settings::DataFeature::Settings
                     : file.name == "torvel.db"   ? settings::DataFeature::UserData
                                                  : settings::DataFeature::History;
    notice.file = file.name;
    // This is the path where the file normally lives, not where the damaged copy went; that one
    // appears in the reason.
    notice.path =
        notice.feature == settings::DataFeature::Settings ? paths.settings_path
        : notice.feature == settings::DataFeature::History
            ? paths.history_path
            : settings::path_to_string(settings::user_data_db_path(settings::data_root(paths)));
    notice.reason = fmt::format("{} was damaged ({}). It is kept as {}.", file.name, file.reason,
                                settings::path_to_string(file.kept_as));
    notice.advice = file.consequence;
    notices.push_back(std::move(notice));
  }
  return notices;
}

// When the data paths cannot be resolved, nothing is checked and the history check is not started
// either.
void set_aside_damaged_data_files_at_start(shell::App& app) {
  auto paths = settings::resolve_data_paths();
  if (!paths) return;
  auto found = set_aside_damaged_settings_files(*paths);
  log_set_aside(found);
  // The main window shows them too: without a notification service the notice would only be
  // logged. The history's notice joins them before the window can read the history.
  if (!found.empty()) settings::remember_set_aside_files(set_aside_notices(found, *paths));
  // The callback owns copies of the paths and the earlier findings, because this function's locals
  // may be gone when it runs. It is mutable since it appends to `found`. `app` is held by
  // reference and must outlive the check.
  history::check_history_before_use(
      [&app, paths = *paths, found = std::move(found)](const std::atomic<bool>& stop) mutable {
        const auto started = std::chrono::steady_clock::now();
        auto history = set_aside_damaged_history(paths, &stop);
        log_diagnostic_info(fmt::format("history check finished elapsed_ms={} stopped={}",
                                        std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count(),
                                        stop.load()));
        // A history without findings still leads to a notification when the settings or user
        // database had some. Only when both lists are empty does it end here without one.
        if (history.empty()) {
          if (found.empty()) return;
        } else {
          log_set_aside(history);
          for (auto& file : history)
            found.push_back(std::move(file));
          // Built from the combined list, so the earlier files' notices are passed again together
          // with the history's.
          settings::remember_set_aside_files(set_aside_notices(found, paths));
        }
        // Shown from the main thread, as every notice is; the check's thread ends at once.
        app.run_on_main([&app, notice = damaged_files_notice(found)] {
          auto shown = app.notifier().show("Torvel set aside damaged files", notice);
          // A notification that cannot be shown is only logged; the files have already been dealt
          // with by then.
          if (!shown) {
            log_diagnostic_info(
                fmt::format("damaged data file notice not shown error={}", shown.error().message));
          }
        });
      });
}

}  // namespace torvel::app
