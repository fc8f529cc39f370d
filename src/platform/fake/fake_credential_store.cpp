/*
 * Keeps secrets in a map keyed by service and account, with one mutex taken by every method so
 * that tests and the code they exercise may use it from different threads. Failure reasons set by
 * the test stay in force until replaced by nothing.
 */
#include "platform/fake/fake_credential_store.h"

namespace torvel::platform {

Result<std::string> FakeCredentialStore::read_secret(std::string_view service,
                                                     std::string_view account) {
  std::lock_guard lock(mutex_);
  // Checked before the lookup, so a scripted failure hides even a missing entry, which would
  // otherwise give NotFound.
  if (read_failure_) return fail(*read_failure_);
  auto found = entries_.find({std::string(service), std::string(account)});
  if (found == entries_.end()) return fail(std::string(kNoMatchingEntry), ErrorKind::NotFound);
  return found->second;
}

Result<void> FakeCredentialStore::write_secret(std::string_view service, std::string_view account,
                                               std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (write_failure_) return fail(*write_failure_);
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
  // Counts successful writes only, including those that overwrite an entry with the same secret.
  ++writes_;
  return {};
}

std::optional<std::string> FakeCredentialStore::entry(std::string_view service,
                                                      std::string_view account) const {
  // Ignores read_failure_, so a test can inspect the store while reads are made to fail.
  std::lock_guard lock(mutex_);
  auto found = entries_.find({std::string(service), std::string(account)});
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void FakeCredentialStore::erase(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  entries_.erase({std::string(service), std::string(account)});
}

void FakeCredentialStore::fail_reads(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(reason);
}

void FakeCredentialStore::fail_writes(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(reason);
}

int FakeCredentialStore::write_count() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace torvel::platform
