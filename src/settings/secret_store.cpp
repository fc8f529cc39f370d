/*
 * Saves, finds and binds one API key across a credential store, an encrypted file, a process
 * cache, the environment and the settings block. A save tries the store, then the file, and
 * afterwards writes the marker and the endpoint and fills the cache; the block's own key is
 * emptied last. A lookup compares the block's endpoint with the recorded one before it walks the
 * sources in order, and keeps a reason from each that gave nothing for the final error. The cache
 * is the only state in memory and has its own lock; the three files share one folder, which each
 * writer prepares first.
 */
#include "settings/secret_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>

#include "core/file_io.h"
#include "core/guarded.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/credential_store.h"
#include "platform/protected_file.h"
#include "settings/data_paths.h"
#include "settings/normalize.h"

namespace torvel::settings {
namespace {

// Built on first use. An empty optional means that no key is cached; callers treat a lock they
// cannot get like an empty cache, so the cache can never fail a lookup or a save.
Guarded<std::optional<std::string>>& key_cache() {
  static Guarded<std::optional<std::string>> cache("Azure OpenAI API key cache");
  return cache;
}

void warn(std::string_view message) {
  log_record(LogLevel::Warn, kSecretsLogTarget, message);
}

// Encryption comes before any work on the disk, so a key that cannot be encrypted leaves an
// earlier file as it was.
Result<void> write_protected_file(std::string_view key) {
  auto protected_bytes = platform::protect_secret(key);
  if (!protected_bytes) {
    return fail(fmt::format("AES-256-GCM protect failed: {}", protected_bytes.error().message));
  }
  auto path = azure_key_file_path();
  if (!path) return fail(path.error());
  if (auto prepared = prepare_secrets_folder(*path); !prepared) return prepared;
  if (auto written = replace_file_atomically(*path, *protected_bytes, 0600); !written) {
    return fail(
        fmt::format("Unable to write protected Azure OpenAI API key: {}", written.error().message));
  }
  return {};
}

// Here only the marker's existence counts: `bind_stored_azure_key` and the last error of
// `find_azure_api_key` test for the file and do not read its text.
Result<void> write_marker() {
  auto path = azure_key_marker_path();
  if (!path) return fail(path.error());
  if (auto prepared = prepare_secrets_folder(*path); !prepared) return prepared;
  if (auto written = replace_file_atomically(*path, "stored", 0600); !written) {
    return fail(
        fmt::format("Unable to remember Azure OpenAI API key status: {}", written.error().message));
  }
  return {};
}

// The fallback file is only for a key the credential store could not take: once the store holds
// the key, a file from an earlier store goes. A file that cannot be removed is only logged.
void remove_protected_file() {
  auto path = azure_key_file_path();
  if (!path) return;
  // ENOENT is the usual case, since the file exists only after the store has refused a key.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
    warn(fmt::format(
        "Azure OpenAI API key is in the OS credential store, but the protected local fallback "
        "could not be removed: {}",
        os_error_text(errno)));
  }
}

// Reads and decrypts the fallback file; the error is the detail of the "unreadable" reason.
Result<std::string> read_protected_file(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) {
    return fail(
        fmt::format("Unable to read protected Azure OpenAI API key: {}", bytes.error().message));
  }
  // Tested before decrypting, so that an empty file gets a reason of its own instead of a
  // decryption error.
  if (bytes->empty()) return fail("protected key file is empty");
  auto plain = platform::unprotect_secret(*bytes);
  if (!plain) return fail(fmt::format("AES-256-GCM unprotect failed: {}", plain.error().message));
  if (!is_valid_utf8(*plain)) {
    return fail("Protected Azure OpenAI API key is not valid UTF-8: invalid utf-8 sequence");
  }
  std::string key = std::string(trim(*plain));
  if (key.empty()) return fail("protected key file decrypted to an empty key");
  return key;
}

// Any failure of `stat` counts as absent, not only a missing file: a folder that cannot be
// searched or a link to nothing gives false too.
bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Writes the endpoint in the trimmed form that `find_azure_api_key` compares with: " host// " is
// stored as "host", so a later "host/" in the settings still matches.
Result<void> write_key_endpoint(std::string_view endpoint) {
  auto path = azure_key_endpoint_path();
  if (!path) return fail(path.error());
  if (auto prepared = prepare_secrets_folder(*path); !prepared) return prepared;
  if (auto written = replace_file_atomically(*path, trim_endpoint(endpoint), 0600); !written) {
    return fail(fmt::format("Unable to remember the Azure OpenAI API key's endpoint: {}",
                            written.error().message));
  }
  return {};
}

// The endpoint the stored key belongs to; nothing for a key stored before keys were bound.
std::optional<std::string> key_endpoint() {
  auto path = azure_key_endpoint_path();
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  if (!text) return std::nullopt;
  // Returned as read, since `write_key_endpoint` trimmed it before writing.
  return *text;
}

// The key from the environment variable named by the block, else the block's own `api_key`. The
// variable's value is a key: it never goes into a reason.
std::optional<AzureKeyLookup> unstored_key(const AiPostProcessingSettings& settings,
                                           std::string& environment_reason,
                                           std::string& settings_reason) {
  const std::string variable = std::string(trim(settings.api_key_environment_variable));
  // Each branch but the last sets the environment's reason and falls through to the block's own
  // key. A variable holding only white space counts as empty, so it does not hide a key in the
  // block.
  if (variable.empty()) {
    environment_reason = "no environment variable configured";
  } else if (const char* value = std::getenv(variable.c_str()); value == nullptr) {
    environment_reason =
        fmt::format("{} is unavailable (environment variable not found)", variable);
  } else if (!is_valid_utf8(value)) {
    environment_reason =
        fmt::format("{} is unavailable (environment variable was not valid unicode)", variable);
  } else if (std::string key = std::string(trim(value)); key.empty()) {
    environment_reason = fmt::format("{} is set but empty", variable);
  } else {
    return AzureKeyLookup{std::move(key), AzureKeySource::Environment};
  }
  // Set ahead of the test; it is read only when both sources gave nothing.
  settings_reason = "settings API key is blank";
  if (std::string key = std::string(trim(settings.api_key)); !key.empty()) {
    return AzureKeyLookup{std::move(key), AzureKeySource::Settings};
  }
  return std::nullopt;
}

// With the stored key bound to another endpoint only the other sources count.
Result<AzureKeyLookup> find_unstored_azure_api_key(const AiPostProcessingSettings& settings) {
  // `unstored_key` needs both reasons, but they are dropped here: the user has to type a key for
  // this endpoint, so the error is one fixed text, marked as invalid input.
  std::string environment_reason;
  std::string settings_reason;
  if (auto found = unstored_key(settings, environment_reason, settings_reason)) return *found;
  return fail(std::string(kKeyForAnotherEndpointText), ErrorKind::InvalidInput);
}

}  // namespace

Result<std::filesystem::path> secrets_file(std::string_view name) {
  auto paths = resolve_data_paths();
  if (!paths) return fail(paths.error());
  return data_root(*paths) / "secrets" / name;
}

Result<void> prepare_secrets_folder(const std::filesystem::path& file) {
  // The folder is private to the user, whatever mode an older run left it with.
  const auto folder = file.parent_path();
  if (auto made = create_folders(folder, 0700); !made) return made;
  ::chmod(folder.c_str(), 0700);
  return {};
}

// Gives out a copy, so the caller uses the key after the lock is released.
std::optional<std::string> cached_azure_api_key() {
  auto handle = key_cache().lock();
  if (!handle) return std::nullopt;
  return **handle;
}

void cache_azure_api_key(std::string_view key) {
  if (auto handle = key_cache().lock()) **handle = std::string(key);
}

void clear_cached_azure_api_key() {
  // Resets the optional instead of storing an empty string, which `find_azure_api_key` would take
  // for a cached key.
  if (auto handle = key_cache().lock()) handle->get().reset();
}

Result<std::filesystem::path> azure_key_file_path() {
  return secrets_file(kAzureKeyFileName);
}

Result<std::filesystem::path> azure_key_marker_path() {
  return secrets_file(kAzureKeyMarkerFileName);
}

Result<std::filesystem::path> azure_key_endpoint_path() {
  return secrets_file(kAzureKeyEndpointFileName);
}

// An endpoint file that exists is left alone: writing over it would hand the old key to whichever
// endpoint is being saved now. `persist_locked` therefore passes the endpoint of the previous
// settings file, and calls this before it stores a new key.
Result<void> bind_stored_azure_key(std::string_view endpoint) {
  auto marker = azure_key_marker_path();
  if (!marker || !path_exists(*marker)) return {};
  auto bound = azure_key_endpoint_path();
  if (bound && path_exists(*bound)) return {};
  return write_key_endpoint(endpoint);
}

Result<bool> store_azure_api_key(AiPostProcessingSettings& settings) {
  std::string key = std::string(trim(settings.api_key));
  // A blank key ends here, before the store, the files or the cache are touched, so saving
  // settings without a key keeps the stored one.
  if (key.empty()) {
    settings.api_key.clear();
    return false;
  }

  // The credential store first; the fallback file only when it refuses the key.
  if (auto written = platform::current_credential_store()->write_secret(kCredentialService,
                                                                        kAzureKeyAccount, key);
      written) {
    // The file may hold an older key than the one just stored. Left in place, it would be found as
    // the second source whenever the store gave no key.
    remove_protected_file();
  } else {
    // Kept as text because both outcomes of the fallback need it: the error when the file fails
    // too, and the warning when it works.
    const std::string store_failure =
        fmt::format("OS credential store failed: {}", written.error().message);
    if (auto file = write_protected_file(key); !file) {
      return fail(fmt::format(
          "Unable to store Azure OpenAI API key securely. {}; protected local fallback failed: {}",
          store_failure, file.error().message));
    }
    warn(fmt::format(
        "Azure OpenAI API key stored in protected local fallback, which is protected by file "
        "permissions only; {}",
        store_failure));
  }
  // The key is already stored at this point. An error from either write returns with `api_key`
  // still in the block, so the caller can repeat the whole save.
  if (auto marked = write_marker(); !marked) return fail(marked.error());
  if (auto bound = write_key_endpoint(settings.endpoint); !bound) return fail(bound.error());

  cache_azure_api_key(key);
  settings.api_key.clear();
  return true;
}

// The switch has no default, so compilers can warn about a source without a name; the last return
// serves only values outside the enum. The views point at literals and stay valid.
std::string_view azure_key_source_name(AzureKeySource source) {
  switch (source) {
    case AzureKeySource::CredentialStore:
      return "credential-store";
    case AzureKeySource::ProtectedFile:
      return "protected-file";
    case AzureKeySource::SessionCache:
      return "session-cache";
    case AzureKeySource::Environment:
      return "environment";
    case AzureKeySource::Settings:
      return "settings";
  }
  return "unknown";
}

Result<AzureKeyLookup> find_azure_api_key(const AiPostProcessingSettings& settings) {
  auto store = platform::current_credential_store();

  // The stored key (sources 1 to 3) goes only to the endpoint it was saved for: settings that
  // name another endpoint (a restored backup, an edited file) need the key typed again.
  const auto bound_to = key_endpoint();
  // With no recorded endpoint the comparison is skipped and the stored key counts. Otherwise both
  // sides are in trimmed form: a key bound to "host" passes for "host/" but not for "other", which
  // leaves only the environment and the block.
  if (bound_to && *bound_to != trim_endpoint(settings.endpoint)) {
    return find_unstored_azure_api_key(settings);
  }

  // 1. The credential store.
  std::string store_reason;
  // A failed read and a blank secret both lead on to the file; only their reasons differ.
  if (auto secret = store->read_secret(kCredentialService, kAzureKeyAccount); !secret) {
    store_reason =
        fmt::format("credential store did not return a key ({})", secret.error().message);
  } else if (std::string key = std::string(trim(*secret)); key.empty()) {
    store_reason = "credential store returned an empty key";
  } else {
    // Cached on each successful read, so the third source can still answer if the store stops
    // doing so later in this process. The copy is made before the key is moved into the result.
    cache_azure_api_key(key);
    return AzureKeyLookup{std::move(key), AzureKeySource::CredentialStore};
  }

  // 2. The protected file; a key found there goes back into the credential store.
  std::string file_reason;
  if (auto path = azure_key_file_path(); !path) {
    file_reason = fmt::format("protected local key file is unreadable ({})", path.error().message);
  } else if (!path_exists(*path)) {
    file_reason = "no protected local key file exists";
  } else if (auto key = read_protected_file(*path); !key) {
    file_reason = fmt::format("protected local key file is unreadable ({})", key.error().message);
  } else {
    // The file goes only after the store has accepted the key, so the key is never without a
    // stored copy. A failed write back costs a warning, not the lookup.
    if (auto backfilled = store->write_secret(kCredentialService, kAzureKeyAccount, *key);
        !backfilled) {
      warn(fmt::format(
          "Azure OpenAI API key protected fallback is readable, but OS credential store "
          "backfill failed: {}",
          backfilled.error().message));
    } else {
      remove_protected_file();
    }
    cache_azure_api_key(*key);
    // Names the place the key was read from, even when it has just moved: after a successful write
    // back, the next lookup reports the credential store instead.
    return AzureKeyLookup{std::move(*key), AzureKeySource::ProtectedFile};
  }

  // 3. This process's cache.
  std::string cache_reason = "no in-memory key cached from this session";
  if (auto cached = cached_azure_api_key()) {
    return AzureKeyLookup{std::move(*cached), AzureKeySource::SessionCache};
  }

  // 4. The environment variable, 5. the settings block itself.
  std::string environment_reason;
  std::string settings_reason;
  // The three stored sources have all failed by now, and their reasons are kept for the error
  // below.
  if (auto found = unstored_key(settings, environment_reason, settings_reason)) return *found;

  auto marker = azure_key_marker_path();
  // The marker changes only the advice in the error: it tells a key that was saved but cannot be
  // read now from one that was never saved.
  const std::string marker_sentence =
      marker && path_exists(*marker)
          ? "A stored-key marker exists, so the key may have been saved previously, but it is not "
            "currently readable. Re-save the Azure OpenAI API key from Settings or set the "
            "configured environment variable."
          : "No stored-key marker exists.";
  return fail(fmt::format(
      "Add an Azure OpenAI API key before using Azure De-Torvel. Tried OS credential store: {}; "
      "protected local fallback: {}; current session cache: {}; environment variable: {}; "
      "inline settings: {}. {}",
      store_reason, file_reason, cache_reason, environment_reason, settings_reason,
      marker_sentence));
}

// Drops the source and moves the key out, for callers that only need to send it.
Result<std::string> read_azure_api_key(const AiPostProcessingSettings& settings) {
  auto found = find_azure_api_key(settings);
  if (!found) return fail(found.error());
  return std::move(found->key);
}

}  // namespace torvel::settings
