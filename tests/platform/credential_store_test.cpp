#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fixtures/run_program.h"

namespace torvel::platform {
namespace {

constexpr std::string_view kService = "Torvel";

// The test environment starts a keyring on its private session bus and says so; elsewhere the
// test needs a Secret Service of its own to run.
bool secret_service_expected() {
  const char* flag = std::getenv("TORVEL_TEST_SECRET_SERVICE");
  return flag != nullptr && std::string(flag) == "1";
}

// Removes what the test stored, through the Secret Service's own command-line client.
void clear_entry(const std::string& account) {
  auto cleared = torvel::testing::run_program(
      "/usr/bin/secret-tool",
      {.args = {"clear", "service", std::string(kService), "account", account}});
  EXPECT_EQ(cleared.exit_code, 0) << cleared.err;
}

TEST(SecretServiceStore, StoresReplacesAndReadsBackTheRealEntry) {
  auto store = make_secret_service_store();
  const std::string account = "torvel-test-" + std::to_string(::getpid());
  auto probe = store->read_secret(kService, account);
  if (!probe && probe.error().kind != ErrorKind::NotFound) {
    if (secret_service_expected())
      FAIL() << "the keyring did not answer: " << probe.error().message;
    GTEST_SKIP() << "no Secret Service reachable: " << probe.error().message;
  }
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().message, kNoMatchingEntry);

  ASSERT_TRUE(store->write_secret(kService, account, "value-1"));
  EXPECT_EQ(store->read_secret(kService, account), "value-1");
  // Writing again replaces the entry instead of adding a second one.
  ASSERT_TRUE(store->write_secret(kService, account, "value \xC3\xA9 2"));
  EXPECT_EQ(store->read_secret(kService, account), "value \xC3\xA9 2");
  // Another account under the same service is a different entry.
  auto other = store->read_secret(kService, account + "-other");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, ErrorKind::NotFound);

  clear_entry(account);
  auto gone = store->read_secret(kService, account);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ErrorKind::NotFound);
}

}  // namespace
}  // namespace torvel::platform
