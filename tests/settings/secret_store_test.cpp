/*
 * Follows the Azure API key through the places it can come from: the credential store, a protected
 * file, the session cache, an environment variable and the settings block. Tests save with
 * store_azure_api_key, usually clear the cache to imitate a new process, and then look the key up;
 * find_azure_api_key also tells the source, read_azure_api_key gives the key alone. A fake
 * credential store whose writes can be made to fail steers the code into the file fallback, and a
 * temporary data folder lets the files be inspected or altered.
 */
#include "settings/secret_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "core/log.h"
#include "fixtures/temp_data_folder.h"
#include "platform/credential_store.h"
#include "platform/fake/fake_credential_store.h"

namespace torvel::settings {
namespace {

// Ends the "no key found" error when a marker file remains from an earlier save; without a marker
// the error ends with "No stored-key marker exists." instead.
constexpr std::string_view kMarkerSentence =
    "A stored-key marker exists, so the key may have been saved previously, but it is not "
    "currently readable. Re-save the Azure OpenAI API key from Settings or set the configured "
    "environment variable.";

// The credential store in use, the cached key and the environment belong to the process and not to
// a test, so they are reset both before and after each one.
class SecretStore : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::use_credential_store(store_);
    clear_cached_azure_api_key();
    ::unsetenv("TORVEL_TEST_AZURE_KEY");
  }
  // Runs even when a fatal assertion ends a test early, so what a test body could not undo itself,
  // such as a set variable or an installed log sink, is undone here.
  void TearDown() override {
    platform::use_credential_store(previous_);
    clear_cached_azure_api_key();
    ::unsetenv("TORVEL_TEST_AZURE_KEY");
    uninstall_log_sink();
  }

  // Names a variable made for the tests, which SetUp removes. The default settings name
  // AZURE_OPENAI_API_KEY, and a real key in the developer's environment could then satisfy a
  // lookup that should fail.
  static AiPostProcessingSettings block(std::string api_key = "",
                                        std::string variable = "TORVEL_TEST_AZURE_KEY") {
    AiPostProcessingSettings settings;
    settings.api_key = std::move(api_key);
    settings.api_key_environment_variable = std::move(variable);
    return settings;
  }

  // Asks the fake directly and not through the lookup, which may itself write to the credential
  // store and so change what is being checked.
  std::optional<std::string> stored_entry() const {
    return store_->entry(kCredentialService, kAzureKeyAccount);
  }
  std::filesystem::path secrets() const { return folder_.file("Torvel/secrets"); }

  // Starts a fresh "process": the cache forgets.
  static void restart() { clear_cached_azure_api_key(); }

  // No path is handed to the functions under test; their files turn up below this folder, so it
  // has to live as long as the test.
  testing::TempDataFolder folder_;
  std::shared_ptr<platform::FakeCredentialStore> store_ =
      std::make_shared<platform::FakeCredentialStore>();
  // What was in use before SetUp, put back in TearDown.
  std::shared_ptr<platform::CredentialStore> previous_;
};

TEST_F(SecretStore, StoringTrimsAndWritesEveryPlace) {
  auto settings = block("  sk-123  ");
  auto stored = store_azure_api_key(settings);
  ASSERT_TRUE(stored) << stored.error().message;
  // The result carries a flag beside the possible error: true when a key was stored, false when
  // there was nothing to store.
  EXPECT_TRUE(*stored);
  // After a successful save the key is taken out of the block, so the settings no longer carry it
  // in clear.
  EXPECT_EQ(settings.api_key, "");
  EXPECT_EQ(stored_entry(), "sk-123");
  EXPECT_EQ(folder_.read("Torvel/secrets/azure-openai-api-key.configured"), "stored");
  EXPECT_EQ(cached_azure_api_key(), "sk-123");

  // Private folder and marker; with the credential store working there is no fallback file.
  struct stat info {};
  // The mask 0777 strips the file type bits, leaving the permissions: 0700 lets the owner alone
  // enter the folder, 0600 lets the owner alone read and write the marker.
  ASSERT_EQ(::stat(secrets().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((secrets() / kAzureKeyMarkerFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(secrets() / kAzureKeyFileName));

  // Without this the key cached by the save would still be there, and the test would say less
  // about what a new process finds.
  restart();
  auto found = find_azure_api_key(block());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key, "sk-123");
  EXPECT_EQ(found->source, AzureKeySource::CredentialStore);
}

// A blank key means "nothing entered", not "delete the stored key"; the call succeeds with false
// and leaves the earlier key in place.
TEST_F(SecretStore, AnEmptyKeyStoresNothingAndKeepsTheStoredOne) {
  auto first = block("sk-1");
  ASSERT_TRUE(store_azure_api_key(first));
  for (std::string empty : {"", "   "}) {
    auto settings = block(empty);
    EXPECT_EQ(store_azure_api_key(settings), false);
    EXPECT_EQ(settings.api_key, "");
  }
  // The single write is that of "sk-1", so neither blank save reached the credential store.
  EXPECT_EQ(store_->write_count(), 1);
  EXPECT_EQ(read_azure_api_key(block()), "sk-1");
}

TEST_F(SecretStore, TheProtectedFileRefillsAMissingCredentialAndThenGoes) {
  // From here the fake refuses writes with this text, until nullopt is passed.
  store_->fail_writes("Couldn't access platform secure storage: no session bus");
  auto settings = block("sk-file");
  ASSERT_TRUE(store_azure_api_key(settings));
  EXPECT_EQ(stored_entry(), std::nullopt);
  // Private file, never the key in clear.
  struct stat info {};
  ASSERT_EQ(::stat((secrets() / kAzureKeyFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(folder_.read("Torvel/secrets/azure-openai-api-key.aesgcm").find("sk-file"),
            std::string::npos);

  store_->fail_writes(std::nullopt);
  restart();
  // This one lookup reads the file, copies the key into the credential store and removes the file.
  // The source still says ProtectedFile, because that is where the key was found; the lookup after
  // the next restart reports CredentialStore.
  auto found = find_azure_api_key(block());
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->key, "sk-file");
  EXPECT_EQ(found->source, AzureKeySource::ProtectedFile);
  EXPECT_EQ(stored_entry(), "sk-file");
  // The credential store holds the key now: the weaker copy is gone.
  EXPECT_FALSE(std::filesystem::exists(secrets() / kAzureKeyFileName));
  restart();
  EXPECT_EQ(find_azure_api_key(block())->source, AzureKeySource::CredentialStore);
}

// A fallback file left over from an earlier save would keep "sk-old" within reach if the
// credential store later returned nothing, so a successful save there must remove it. The marker
// stays, as a key is still stored.
TEST_F(SecretStore, AKeyTheCredentialStoreTakesRemovesAnOlderFallbackFile) {
  store_->fail_writes("Couldn't access platform secure storage: no session bus");
  auto first = block("sk-old");
  ASSERT_TRUE(store_azure_api_key(first));
  ASSERT_TRUE(std::filesystem::exists(secrets() / kAzureKeyFileName));
  store_->fail_writes(std::nullopt);
  auto second = block("sk-new");
  ASSERT_TRUE(store_azure_api_key(second));
  EXPECT_EQ(stored_entry(), "sk-new");
  EXPECT_FALSE(std::filesystem::exists(secrets() / kAzureKeyFileName));
  EXPECT_TRUE(std::filesystem::exists(secrets() / kAzureKeyMarkerFileName));
}

// The whole text is compared, which fixes the five sources, their order and the reason given for
// each.
TEST_F(SecretStore, AReadWithNothingAnywhereNamesEverySource) {
  auto found = read_azure_api_key(block());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message,
            "Add an Azure OpenAI API key before using Azure De-Torvel. Tried OS credential store: "
            "credential store did not return a key (No matching entry found in secure storage); "
            "protected local fallback: no protected local key file exists; current session cache: "
            "no in-memory key cached from this session; environment variable: "
            "TORVEL_TEST_AZURE_KEY is unavailable (environment variable not found); inline "
            "settings: settings API key is blank. No stored-key marker exists.");
}

TEST_F(SecretStore, EnvironmentReasonsNeverCarryTheValue) {
  struct Case {
    const char* variable;
    std::optional<std::string> value;
    std::string reason;
  };
  // The second row shows two trims: the variable is reported without the blanks around its name,
  // and a value of three blanks counts as empty. The third value holds the bytes FF and FE, which
  // cannot occur in UTF-8.
  const std::vector<Case> cases = {
      {"", std::nullopt, "environment variable: no environment variable configured;"},
      {" TORVEL_TEST_AZURE_KEY ", "   ",
       "environment variable: TORVEL_TEST_AZURE_KEY is set but empty;"},
      {"TORVEL_TEST_AZURE_KEY", "sk-\xff\xfe-secret",
       "environment variable: TORVEL_TEST_AZURE_KEY is unavailable (environment variable was not "
       "valid unicode);"},
  };
  for (const auto& c : cases) {
    if (c.value) ::setenv("TORVEL_TEST_AZURE_KEY", c.value->c_str(), 1);
    auto found = read_azure_api_key(block("", c.variable));
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().message.find(c.reason), std::string::npos) << found.error().message;
    // The word is part of the third value alone, so finding it would mean the message had quoted
    // the key.
    EXPECT_EQ(found.error().message.find("secret"), std::string::npos);
    ::unsetenv("TORVEL_TEST_AZURE_KEY");
  }
}

// These two sources belong to the user, so the lookup trims and returns the key but leaves no
// trace: no credential, no cached key and not even a secrets folder.
TEST_F(SecretStore, KeysFromTheEnvironmentOrTheBlockAreNeverCopied) {
  ::setenv("TORVEL_TEST_AZURE_KEY", "  sk-env  ", 1);
  auto found = find_azure_api_key(block());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key, "sk-env");
  EXPECT_EQ(found->source, AzureKeySource::Environment);
  ::unsetenv("TORVEL_TEST_AZURE_KEY");
  // The variable has been removed just before, so the lookup gets as far as the key in the block.
  found = find_azure_api_key(block(" sk-inline "));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key, "sk-inline");
  EXPECT_EQ(found->source, AzureKeySource::Settings);
  EXPECT_EQ(stored_entry(), std::nullopt);
  EXPECT_EQ(cached_azure_api_key(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(secrets()));
}

TEST_F(SecretStore, AnAlteredFileIsUnreadableAndTheMarkerIsNamed) {
  store_->fail_writes("Couldn't access platform secure storage: no session bus");
  auto settings = block("sk-1");
  ASSERT_TRUE(store_azure_api_key(settings));
  store_->fail_writes(std::nullopt);
  std::string bytes = folder_.read("Torvel/secrets/azure-openai-api-key.aesgcm");
  // Flipping one bit changes the byte whatever it was. AES-GCM authenticates what it decrypts, so
  // a single altered bit is enough for the whole file to be refused.
  bytes.back() ^= 0x01;
  folder_.write("Torvel/secrets/azure-openai-api-key.aesgcm", bytes);
  // The save also caches the key; forgetting it makes the lookup depend on the damaged file.
  restart();
  auto found = read_azure_api_key(block());
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().message.find(
                "protected local fallback: protected local key file is unreadable (AES-256-GCM "
                "unprotect failed: the file was protected for another user or machine, or has been "
                "altered)"),
            std::string::npos)
      << found.error().message;
  // The marker was written although the key went to the fallback file, so the error ends with the
  // advice to save the key again.
  EXPECT_TRUE(found.error().message.ends_with(kMarkerSentence));

  // An empty file is reported with a reason of its own, apart from a failed decryption.
  folder_.write("Torvel/secrets/azure-openai-api-key.aesgcm", "");
  found = read_azure_api_key(block());
  EXPECT_NE(found.error().message.find("(protected key file is empty)"), std::string::npos);
}

// The credential store keeps refusing for the whole test, so the save leaves one warning and the
// attempt to copy the key back during a read leaves another. The reads succeed all the same.
TEST_F(SecretStore, ARefusingCredentialStoreFallsBackToTheFileWithWarnings) {
  const auto log = folder_.file("torvel.log");
  ASSERT_TRUE(install_log_file(log));
  store_->fail_writes("Couldn't access platform secure storage: no session bus");
  auto settings = block("sk-fallback");
  EXPECT_EQ(store_azure_api_key(settings), true);
  restart();
  EXPECT_EQ(read_azure_api_key(block()), "sk-fallback");
  EXPECT_EQ(read_azure_api_key(block()), "sk-fallback");
  // The sink is detached before the log is read, so the file is no longer in use when it is
  // compared.
  uninstall_log_sink();
  const std::string lines = folder_.read("torvel.log");
  EXPECT_NE(lines.find("[torvel_shell_lib::secrets][WARN] Azure OpenAI API key stored in "
                       "protected local fallback, which is protected by file permissions only; OS "
                       "credential store failed: Couldn't access platform secure storage: no "
                       "session bus"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("OS credential store backfill failed"), std::string::npos);
  EXPECT_EQ(lines.find("sk-fallback"), std::string::npos);
}

TEST_F(SecretStore, BothPlacesFailingKeepsTheKeyInTheBlock) {
  store_->fail_writes("Platform secure storage failure: locked");
  // A plain file where the folder belongs makes creating the folder fail with "File exists", error
  // 17 on Linux, which then appears at the end of the message.
  folder_.write("Torvel/secrets", "a file where the folder should be");
  auto settings = block("sk-keep");
  auto stored = store_azure_api_key(settings);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message,
            "Unable to store Azure OpenAI API key securely. OS credential store failed: Platform "
            "secure storage failure: locked; protected local fallback failed: File exists (os "
            "error 17)");
  // With no place to keep it, the key stays in the block and is not cached; clearing it here would
  // lose the user's input.
  EXPECT_EQ(settings.api_key, "sk-keep");
  EXPECT_EQ(cached_azure_api_key(), std::nullopt);
}

}  // namespace
}  // namespace torvel::settings
