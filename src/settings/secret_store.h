#pragma once

// The Azure OpenAI key: the only secret Torvel keeps. It lives in the credential store (the Secret
// Service). Only when that refuses the key does it go to a protected fallback file in the data
// folder's `secrets` folder: its encryption key comes from inputs other local users can read (the
// machine id, the user id), so the file is protected by its permissions (0600 in a 0700 folder)
// only, and it is removed once the credential store holds the key again. There is also an
// in-memory cache for this process, and a marker file that only records that a key was stored
// once. Keys are never logged and never written anywhere else.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "settings/app_settings.h"

namespace torvel::settings {

inline constexpr std::string_view kCredentialService = "Torvel";
inline constexpr std::string_view kAzureKeyAccount = "azure-openai-api-key";
inline constexpr std::string_view kAzureKeyFileName = "azure-openai-api-key.aesgcm";
inline constexpr std::string_view kAzureKeyMarkerFileName = "azure-openai-api-key.configured";
// The endpoint the stored key was saved for: the stored key is only ever sent there.
inline constexpr std::string_view kAzureKeyEndpointFileName = "azure-openai-api-key.endpoint";
// What a clean-up or test says when the stored key was saved for another endpoint.
inline constexpr std::string_view kKeyForAnotherEndpointText =
    "Enter the API key for this Azure OpenAI endpoint. The saved key is only sent to the saved "
    "endpoint.";
inline constexpr std::string_view kSecretsLogTarget = "torvel_shell_lib::secrets";

// Stores the trimmed `api_key` of the block in the credential store, or in the fallback file with a
// warning when the store refuses it, bound to the block's endpoint: the stored key is used only
// while the settings name that endpoint. true: a key was stored; false: the block held none.
// On both successes `api_key` is emptied; on error it is left as it was. An empty key never
// removes a stored one.
Result<bool> store_azure_api_key(AiPostProcessingSettings& settings);

// The key from the first source that has one: credential store, protected file (whose key is
// copied back into the credential store, and the file removed once that worked), this process's
// cache, the environment variable named by the block, the block's own `api_key`. The first three
// hold the stored key, which counts only when the block names the endpoint it was saved for (a
// key stored before keys were bound counts for the endpoint in force when it is first bound). The
// error names what each source gave (never a key).
Result<std::string> read_azure_api_key(const AiPostProcessingSettings& settings);

// Where a key read would come from, without the key: what the devtool and diagnostics show.
enum class AzureKeySource { CredentialStore, ProtectedFile, SessionCache, Environment, Settings };
std::string_view azure_key_source_name(AzureKeySource source);
struct AzureKeyLookup {
  std::string key;
  AzureKeySource source;
};
Result<AzureKeyLookup> find_azure_api_key(const AiPostProcessingSettings& settings);

std::optional<std::string> cached_azure_api_key();
void cache_azure_api_key(std::string_view key);
// Empties the cache (for tests that need a fresh process's state).
void clear_cached_azure_api_key();

Result<std::filesystem::path> azure_key_file_path();
Result<std::filesystem::path> azure_key_marker_path();
Result<std::filesystem::path> azure_key_endpoint_path();

// A file of the data folder's private `secrets` folder, and that folder made (0700) before one is
// written there (atomically, 0600).
Result<std::filesystem::path> secrets_file(std::string_view name);
Result<void> prepare_secrets_folder(const std::filesystem::path& file);

// Binds a key stored before keys were bound to `endpoint` (the endpoint the settings held so
// far), before settings that may name another endpoint are saved. Does nothing when no key was
// stored or the key is bound already.
Result<void> bind_stored_azure_key(std::string_view endpoint);

}  // namespace torvel::settings
