#include "settings/settings_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <cerrno>
#include <functional>
#include <variant>

#include "core/file_io.h"
#include "core/file_lock.h"
#include "core/guarded.h"
#include "core/text.h"
#include "settings/data_paths.h"
#include "settings/endpoint_confirmation.h"
#include "settings/normalize.h"
#include "settings/secret_store.h"
#include "settings/settings_cache.h"
#include "settings/settings_file.h"
#include "settings/user_data_db.h"
#include "settings/user_data_repository.h"

namespace torvel::settings {
namespace {

SettingsCache& kept_settings() {
  static SettingsCache cache;
  return cache;
}

// settings.json and its companions are private to the user, like the rest of the data folder.
constexpr mode_t kSettingsFileMode = 0600;

// Saves, and loads that may rewrite the file or import lists, never overlap within the process.
Guarded<std::monostate>& settings_lock() {
  static Guarded<std::monostate> lock("Torvel settings file");
  return lock;
}

std::string path_text(const std::filesystem::path& path) {
  return path_to_string(path);
}

// settings.json.tmp and settings.json.bak beside the file.
std::filesystem::path companion(const std::filesystem::path& path, std::string_view suffix) {
  std::string name = path.filename().string();
  if (name.empty()) name = "settings.json";
  return path.parent_path() / (name + std::string(suffix));
}

bool something_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Removes a file; one that is already gone is no failure. 0, or the errno.
int remove_if_present(const std::filesystem::path& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

// Temporary files of writers that died mid-save: "settings.json.tmp" of older versions and the
// unique ones of ours. Only called under the settings lock, when no save of ours is running.
void remove_stale_temporaries(const std::filesystem::path& path) {
  const std::string name = companion(path, "").filename().string();
  const std::string ours = name + ".tmp";
  const std::string atomic = "." + name + ".tmp-";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), error)) {
    const std::string entry_name = entry.path().filename().string();
    if (entry_name.starts_with(ours) || entry_name.starts_with(atomic)) {
      (void)remove_if_present(entry.path());
    }
  }
}

// Rewrites the file from the record as it was read (not normalised), never half-written.
Result<void> rewrite_settings_file(const std::filesystem::path& path, StoredAppSettings stored) {
  stored.ai_post_processing.api_key.clear();
  return replace_file_atomically(path, serialize_settings_json(stored), kSettingsFileMode);
}

// The settings lock of this process, then an exclusive flock on the folder that holds
// settings.json, which every other process that saves settings takes as well. A folder serves
// where a lock file would add an entry of its own to the data folder.
struct HeldSettingsLock {
  Guarded<std::monostate>::Handle process;
  FileLock folder;
};

Result<HeldSettingsLock> hold_settings_lock(const std::filesystem::path& settings_path) {
  auto process = settings_lock().lock();
  if (!process) return fail(process.error());
  const std::filesystem::path folder =
      settings_path.has_parent_path() ? settings_path.parent_path() : std::filesystem::path(".");
  if (auto made = create_folders(folder, 0700); !made) return fail(made.error());
  auto folder_lock = FileLock::acquire(folder);
  if (!folder_lock) {
    return fail(fmt::format("Unable to lock the settings folder {}: {}", path_text(folder),
                            folder_lock.error().message));
  }
  return HeldSettingsLock{std::move(*process), std::move(*folder_lock)};
}

Recipe recipe_from_stored(const StoredRecipe& stored) {
  return Recipe{std::string(trim(stored.id)), collapse_white_space(stored.name),
                std::string(trim(stored.description)), std::string(trim(stored.prompt))};
}

struct UserLists {
  std::vector<UserDictionaryEntry> dictionary;
  std::vector<PhraseEntry> phrases;
  std::vector<Recipe> recipes;
};

Result<UserLists> load_lists(const std::filesystem::path& db) {
  UserLists lists;
  auto dictionary = load_dictionary_entries(db);
  if (!dictionary) return fail(dictionary.error());
  auto phrases = load_phrases(db);
  if (!phrases) return fail(phrases.error());
  auto recipes = load_recipes(db);
  if (!recipes) return fail(recipes.error());
  return UserLists{std::move(*dictionary), std::move(*phrases), std::move(*recipes)};
}

// The lists of an older settings.json go into empty tables once; the tables' rows win otherwise.
Result<UserLists> load_lists_importing(const std::filesystem::path& db,
                                       const StoredAppSettings& stored) {
  std::vector<UserDictionaryEntry> file_dictionary;
  for (const auto& entry : stored.user_dictionary) {
    if (auto converted = dictionary_entry_from_stored(entry)) {
      file_dictionary.push_back(std::move(*converted));
    }
  }
  std::vector<Recipe> file_recipes;
  for (const auto& recipe : stored.recipes) {
    Recipe converted = recipe_from_stored(recipe);
    if (!converted.prompt.empty() && !converted.name.empty()) {
      file_recipes.push_back(std::move(converted));
    }
  }
  auto dictionary = load_dictionary_entries_migrating(db, std::move(file_dictionary));
  if (!dictionary) return fail(dictionary.error());
  auto phrases = load_phrases_migrating(db, stored.phrases);
  if (!phrases) return fail(phrases.error());
  auto recipes = load_recipes_migrating(db, std::move(file_recipes));
  if (!recipes) return fail(recipes.error());
  return UserLists{std::move(*dictionary), std::move(*phrases), std::move(*recipes)};
}

// The clean-up endpoint a settings file names (the default one for no file or an unreadable one).
std::string endpoint_of(const std::optional<std::string>& settings_bytes) {
  if (settings_bytes) {
    if (auto stored = parse_stored_settings(*settings_bytes)) {
      return stored->ai_post_processing.endpoint;
    }
  }
  return default_ai_post_processing().endpoint;
}

// Set while the settings last handed out lack the lists because torvel.db could not be read: a
// save of such settings must not put empty lists over the ones the database still holds.
std::atomic<bool> lists_unread{false};

Result<AppSettings> load_file_and_lists(const TorvelDataPaths& paths) {
  const std::filesystem::path settings_path(paths.settings_path);
  const auto db = user_data_db_path(data_root(paths));

  auto bytes = read_whole_file(settings_path, kSettingsFileLimit);
  if (!bytes && bytes.error().kind == ErrorKind::NotFound) {
    // A new installation: the defaults, with whatever torvel.db already holds.
    auto lists = load_lists(db);
    if (!lists) return fail(lists.error());
    AppSettings settings = default_app_settings();
    settings.user_dictionary = std::move(lists->dictionary);
    settings.phrases = std::move(lists->phrases);
    settings.recipes = std::move(lists->recipes);
    return settings;
  }
  // Anything but a missing file is an error: a later save must not replace the user's real file.
  if (!bytes) return fail(bytes.error());

  auto stored = parse_stored_settings(*bytes);
  if (!stored) return fail(stored.error());

  // A plain key left by an older version moves to the secret store, and out of the file at once.
  auto moved = store_azure_api_key(stored->ai_post_processing);
  if (!moved) return fail(moved.error());
  if (*moved) {
    if (auto rewritten = rewrite_settings_file(settings_path, *stored); !rewritten) {
      return fail(rewritten.error());
    }
  }

  AppSettings settings = app_settings_from_stored(*stored);
  auto lists = load_lists_importing(db, *stored);
  if (!lists) return fail(lists.error());
  settings.user_dictionary = std::move(lists->dictionary);
  settings.phrases = std::move(lists->phrases);
  settings.recipes = std::move(lists->recipes);

  // Imported lists leave the file in the same step, so an emptied table is not refilled later.
  if (!stored->user_dictionary.empty() || !stored->phrases.empty() || !stored->recipes.empty()) {
    StoredAppSettings without_lists = std::move(*stored);
    without_lists.user_dictionary.clear();
    without_lists.phrases.clear();
    without_lists.recipes.clear();
    if (auto rewritten = rewrite_settings_file(settings_path, std::move(without_lists));
        !rewritten) {
      return fail(rewritten.error());
    }
  }
  return settings;
}

Result<AppSettings> load_locked(const TorvelDataPaths& paths) {
  auto loaded = load_file_and_lists(paths);
  if (loaded) lists_unread = false;
  return loaded;
}

Result<void> persist_locked(const TorvelDataPaths& paths, const AppSettings& given) {
  AppSettings settings = given;
  const std::filesystem::path settings_path(paths.settings_path);

  // A clean-up endpoint that reads as one host and reaches another is refused, not stored.
  if (auto checked = check_cleanup_endpoint_addresses(settings.ai_post_processing); !checked) {
    return checked;
  }
  // Opening (and migrating) the database first: a database that cannot be used stops the save
  // before anything is written.
  auto db = open_user_data_db(user_data_db_path(data_root(paths)));
  if (!db) return fail(db.error());
  if (lists_unread) {
    // The caller's lists are the empty ones of a load without the database: keep the stored ones.
    auto lists = load_lists(user_data_db_path(data_root(paths)));
    if (!lists) return fail(lists.error());
    settings.user_dictionary = std::move(lists->dictionary);
    settings.phrases = std::move(lists->phrases);
    settings.recipes = std::move(lists->recipes);
  }

  if (auto made = create_folders(settings_path.parent_path(), 0700); !made) {
    return fail(made.error());
  }
  auto previous = check_settings_target(settings_path);
  if (!previous) return fail(previous.error());

  StoredAppSettings stored = normalize_settings(settings);
  stored.user_dictionary.clear();
  stored.phrases.clear();
  stored.recipes.clear();
  // A key stored before keys were bound belongs to the endpoint the file named until now.
  if (auto bound = bind_stored_azure_key(endpoint_of(*previous)); !bound) return bound;
  auto key = store_azure_api_key(stored.ai_post_processing);
  if (!key) return fail(key.error());
  const bool key_stored = *key;
  const std::string bytes = serialize_settings_json(stored);

  // The write lock on torvel.db is taken before the file changes: a busy database then stops the
  // save with nothing written, and the lists cannot fail on the lock after the file was replaced.
  auto transaction = sqlite::Transaction::begin_immediate(*db);
  if (!transaction) {
    return fail(fmt::format("Unable to save dictionary entries: {}", transaction.error().message));
  }
  remove_stale_temporaries(settings_path);
  if (auto written = write_settings_atomically(settings_path, bytes); !written) return written;

  // The three lists are saved all or nothing; on failure the file gets its previous bytes back.
  // The lists are rolled back by the transaction; only the file needs putting back. A failed
  // dictionary save reports the restore's own text, the later lists name it as the settings step.
  const auto undo = [&](std::string_view what, const Error& error) {
    transaction->rollback();
    Result<void> restored = restore_previous_settings(settings_path, *previous);
    if (!restored && what != "dictionary") {
      restored = fail(fmt::format("settings rollback failed: {}", restored.error().message));
    }
    return fail(combine_save_errors(
        fmt::format("Unable to save {} entries: {}", what, error.message), restored));
  };
  if (auto saved = save_dictionary_entries(*db, settings.user_dictionary); !saved) {
    return undo("dictionary", saved.error());
  }
  if (auto saved = save_phrases(*db, settings.phrases); !saved) {
    return undo("phrase", saved.error());
  }
  if (auto saved = save_recipes(*db, settings.recipes); !saved) {
    return undo("recipe", saved.error());
  }
  if (auto committed = transaction->commit(); !committed) {
    return undo("recipe", committed.error());
  }
  // A key typed for an endpoint and saved with it: the user chose that endpoint for the key.
  if (key_stored) {
    return confirm_cleanup_endpoint(CleanupService::Azure, stored.ai_post_processing.endpoint);
  }
  return {};
}

}  // namespace

AppSettings app_settings_from_stored(const StoredAppSettings& stored) {
  AppSettings settings;
  settings.display_name = std::string(trim(stored.display_name));
  settings.hotkey = stored.hotkey;
  settings.transcription_engine = normalize_transcription_engine(stored.transcription_engine);
  settings.default_model_path = stored.default_model_path;
  settings.language = stored.language;
  settings.selected_microphone = stored.selected_microphone;
  settings.sounds_enabled = stored.sounds_enabled;
  settings.mute_system_sounds_during_dictation = stored.mute_system_sounds_during_dictation;
  settings.pause_media_during_dictation = stored.pause_media_during_dictation;
  settings.writing_styles = normalize_writing_styles(stored.writing_styles);
  settings.launch_at_startup = stored.launch_at_startup;
  settings.close_to_tray = stored.close_to_tray;
  settings.mascot_enabled = stored.mascot_enabled;
  settings.vad_threshold = stored.vad_threshold;
  settings.hangover_ms = stored.hangover_ms;
  settings.partial_interval_ms = stored.partial_interval_ms;
  settings.history_limit = stored.history_limit;
  settings.history_retention_days = stored.history_retention_days;
  settings.history_enabled = stored.history_enabled;
  settings.history_capture_context = stored.history_capture_context;
  settings.history_excluded_apps = stored.history_excluded_apps;
  settings.analytics_enabled = stored.analytics_enabled;
  settings.recipes_enabled = stored.recipes_enabled;
  settings.recipe_picker_hotkey = stored.recipe_picker_hotkey;
  settings.whisper_accelerator = normalize_accelerator(stored.whisper_accelerator);
  settings.ort_accelerator = normalize_accelerator(stored.ort_accelerator);
  settings.whisper_gpu_device = normalize_whisper_gpu_device(stored.whisper_gpu_device);
  settings.ai_post_processing = normalize_ai_post_processing(stored.ai_post_processing);
  settings.ai_post_processing.api_key.clear();
  settings.overlay_appearance = stored.overlay_appearance;
  settings.overlay_always_visible = stored.overlay_always_visible;
  settings.overlay_position = stored.overlay_position;
  return settings;
}

Result<AppSettings> load_settings(const TorvelDataPaths& paths) {
  auto lock = hold_settings_lock(paths.settings_path);
  if (!lock) return fail(lock.error());
  return load_locked(paths);
}

Result<AppSettings> load_settings() {
  auto paths = resolve_data_paths();
  if (!paths) return fail(paths.error());
  return load_settings(*paths);
}

Result<AppSettings> load_settings_cached(const TorvelDataPaths& paths) {
  if (auto kept = kept_settings().current(paths)) return std::move(*kept);
  // The settings lock comes before the cache's own, for loads and saves alike.
  auto lock = hold_settings_lock(paths.settings_path);
  if (!lock) return fail(lock.error());
  return kept_settings().reload(paths, [&paths] { return load_locked(paths); });
}

std::optional<AppSettings> load_settings_despite_unusable_files(
    const TorvelDataPaths& paths, std::vector<DataFileIssue>& issues) {
  // Only reads: without the lock (a folder that cannot be locked is one of the issues) it goes on.
  auto lock = hold_settings_lock(paths.settings_path);
  const std::filesystem::path settings_path(paths.settings_path);
  const auto db = user_data_db_path(data_root(paths));
  std::vector<DataFileIssue> found;
  std::optional<UserLists> lists;
  if (auto opened = open_user_data_db(db); !opened) {
    found.push_back(describe_unusable_file(DataFeature::UserData, db, opened.error()));
  } else {
    opened->close();
    auto read = load_lists(db);
    if (!read) {
      found.push_back(describe_unusable_file(DataFeature::UserData, db, read.error()));
    } else {
      lists = std::move(*read);
    }
  }
  AppSettings settings = default_app_settings();
  auto bytes = read_whole_file(settings_path, kSettingsFileLimit);
  if (bytes) {
    if (auto stored = parse_stored_settings(*bytes)) {
      settings = app_settings_from_stored(*stored);
    } else {
      found.push_back(
          describe_unusable_file(DataFeature::Settings, settings_path,
                                 Error{"damaged: " + stored.error().message, stored.error().kind}));
    }
  } else if (bytes.error().kind != ErrorKind::NotFound) {
    found.push_back(describe_unusable_file(DataFeature::Settings, settings_path, bytes.error()));
  }
  if (found.empty()) return std::nullopt;
  if (lists) {
    settings.user_dictionary = std::move(lists->dictionary);
    settings.phrases = std::move(lists->phrases);
    settings.recipes = std::move(lists->recipes);
  } else {
    lists_unread = true;
  }
  for (auto& issue : found)
    issues.push_back(std::move(issue));
  return settings;
}

Result<void> persist_settings(const AppSettings& settings) {
  auto paths = resolve_data_paths();
  if (!paths) return fail(paths.error());
  auto lock = hold_settings_lock(paths->settings_path);
  if (!lock) return fail(lock.error());
  // The watches would show the save as well; dropping the copy makes it certain in this process.
  kept_settings().forget();
  return persist_locked(*paths, settings);
}

Result<AppSettings> update_settings(const std::function<Result<void>(AppSettings&)>& change) {
  auto paths = resolve_data_paths();
  if (!paths) return fail(paths.error());
  auto lock = hold_settings_lock(paths->settings_path);
  if (!lock) return fail(lock.error());
  auto settings = load_locked(*paths);
  if (!settings) return settings;
  if (auto changed = change(*settings); !changed) return fail(changed.error());
  // The caller gets the numbers as they are stored.
  clamp_setting_numbers(*settings);
  kept_settings().forget();
  if (auto saved = persist_locked(*paths, *settings); !saved) return fail(saved.error());
  return settings;
}

Result<std::optional<std::string>> check_settings_target(const std::filesystem::path& path) {
  auto directory = is_folder(path);
  if (!directory && directory.error().kind == ErrorKind::NotFound) {
    return std::optional<std::string>{};
  }
  if (directory && *directory) {
    return fail(fmt::format("Unable to save settings because the target path is a directory: {}",
                            path_text(path)));
  }
  auto bytes = read_whole_file(path, kSettingsFileLimit);
  if (!bytes) {
    return fail(fmt::format("Unable to read existing settings file: {}", bytes.error().message));
  }
  return std::optional<std::string>{std::move(*bytes)};
}

Result<void> write_settings_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const auto backup = companion(path, ".bak");
  // A name of its own for each writer: two writers never fill the same temporary file.
  auto temporary = write_unique_file(companion(path, ".tmp-"), bytes, kSettingsFileMode);
  if (!temporary) {
    return fail(fmt::format("Unable to write temporary settings file {}: {}",
                            path_text(companion(path, ".tmp")), temporary.error().message));
  }
  const auto drop_temporary = [&] { (void)remove_if_present(*temporary); };
  if (something_at(path)) {
    if (int error = remove_if_present(backup); error != 0) {
      drop_temporary();
      return fail(fmt::format("Unable to clear stale settings backup {}: {}", path_text(backup),
                              os_error_text(error)));
    }
    // The backup is a second name for the previous file, so settings.json itself never goes
    // missing; a copy serves where the file system has no hard links.
    if (::link(path.c_str(), backup.c_str()) != 0) {
      auto previous = read_whole_file(path, kSettingsFileLimit);
      Result<void> copied = previous ? write_whole_file(backup, *previous, kSettingsFileMode)
                                     : fail(previous.error());
      if (!copied) {
        drop_temporary();
        return fail(fmt::format("Unable to back up settings file {}: {}", path_text(path),
                                copied.error().message));
      }
    }
  }
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    const int error = errno;
    auto saved = check_settings_target(backup);
    (void)restore_previous_settings(path, saved ? *saved : std::nullopt);
    drop_temporary();
    return fail(fmt::format("Unable to finalize settings file {}: {}", path_text(path),
                            os_error_text(error)));
  }
  sync_directory(path.parent_path());
  if (int error = remove_if_present(backup); error != 0) {
    return fail(fmt::format("Unable to remove settings backup {}: {}", path_text(backup),
                            os_error_text(error)));
  }
  return {};
}

Result<void> restore_previous_settings(const std::filesystem::path& path,
                                       const std::optional<std::string>& previous) {
  if (previous) {
    if (auto restored = replace_file_atomically(path, *previous, kSettingsFileMode); !restored) {
      return fail(fmt::format("Unable to restore previous settings file {}: {}", path_text(path),
                              restored.error().message));
    }
    return {};
  }
  if (int error = remove_if_present(path); error != 0) {
    return fail(fmt::format("Unable to remove partially written settings file {}: {}",
                            path_text(path), os_error_text(error)));
  }
  return {};
}

std::string combine_save_errors(std::string message, const Result<void>& rollback) {
  if (rollback) return message;
  return fmt::format("{} Rollback failed: {}", message, rollback.error().message);
}

}  // namespace torvel::settings
