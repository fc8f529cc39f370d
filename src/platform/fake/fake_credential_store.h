#pragma once

// An in-memory credential store for tests, with switches that make reads or writes fail.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/credential_store.h"

namespace torvel::platform {

class FakeCredentialStore : public CredentialStore {
 public:
  Result<std::string> read_secret(std::string_view service, std::string_view account) override;
  Result<void> write_secret(std::string_view service, std::string_view account,
                            std::string_view secret) override;

  // The entry as stored, or nothing.
  std::optional<std::string> entry(std::string_view service, std::string_view account) const;
  void erase(std::string_view service, std::string_view account);
  // When set, reads or writes fail with this reason.
  void fail_reads(std::optional<std::string> reason);
  void fail_writes(std::optional<std::string> reason);
  int write_count() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<std::string> read_failure_;
  std::optional<std::string> write_failure_;
  int writes_ = 0;
};

}  // namespace torvel::platform
