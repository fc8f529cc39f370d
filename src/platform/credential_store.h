#pragma once

// The operating system's credential store, behind an interface so tests run against a fake. On
// Linux the real one is the Secret Service (libsecret).
//
// Reasons are user-readable sentences: "No matching entry found in secure storage" (kind NotFound)
// when nothing is stored, "Couldn't access platform secure storage: ..." when the service cannot be
// reached, "Platform secure storage failure: ..." otherwise, "Data is not UTF-8 encoded" for a
// secret that is not text.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel::platform {

inline constexpr std::string_view kNoMatchingEntry = "No matching entry found in secure storage";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<std::string> read_secret(std::string_view service, std::string_view account) = 0;
  // Creates or replaces the entry.
  virtual Result<void> write_secret(std::string_view service, std::string_view account,
                                    std::string_view secret) = 0;
};

// The Secret Service of the user's D-Bus session.
std::shared_ptr<CredentialStore> make_secret_service_store();

// The store the secret store uses; the Secret Service unless replaced.
std::shared_ptr<CredentialStore> current_credential_store();
// Replaces the process-wide store (tests install a fake); returns the previous one.
std::shared_ptr<CredentialStore> use_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace torvel::platform
