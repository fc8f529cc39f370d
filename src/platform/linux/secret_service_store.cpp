// The credential store over the Secret Service of the user's D-Bus session (libsecret).

#include "platform/credential_store.h"

#if TORVEL_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

#include <fmt/format.h>

namespace torvel::platform {
namespace {

#if TORVEL_HAVE_LIBSECRET

// Static, because the library gets a pointer to it with each call. The attribute names must match
// those in the lookup and store calls, and the null name ends the list. With SECRET_SCHEMA_NONE
// the schema's name is part of the match, so items stored under another schema are not found.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {"org.torvel.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// A service that cannot be reached (no session bus, no provider) differs from one that failed.
Error reason_from(GError* error) {
  // Decided by the error's domain, not its code: errors of the bus, of input and output or of
  // starting a process count as unreachable, the rest as failures of the service.
  const bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                           error->domain == G_SPAWN_ERROR;
  // Copied before g_error_free releases the text. This function takes over the error, so callers
  // must not use it afterwards.
  std::string message = error->message ? error->message : "unknown error";
  g_error_free(error);
  if (unreachable) {
    return Error{fmt::format("Couldn't access platform secure storage: {}", message),
                 ErrorKind::Unsupported};
  }
  return Error{fmt::format("Platform secure storage failure: {}", message), ErrorKind::Io};
}

class SecretServiceStore : public CredentialStore {
 public:
  Result<std::string> read_secret(std::string_view service, std::string_view account) override {
    // The views need not end in a null character, but libsecret takes C strings, so both are
    // copied first.
    const std::string service_text(service), account_text(account);
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(credential_schema(), nullptr, &error, "service",
                                    service_text.c_str(), "account", account_text.c_str(), nullptr);
    // The lookup returns null both for a failure and for no match, so the error has to be checked
    // first.
    if (error != nullptr) return fail(reason_from(error));
    if (secret == nullptr) return fail(std::string(kNoMatchingEntry), ErrorKind::NotFound);
    std::string value(secret);
    secret_password_free(secret);
    // The copy is checked after the library's memory is released, so this failure leaves nothing
    // to free.
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
      return fail("Data is not UTF-8 encoded", ErrorKind::InvalidInput);
    }
    return value;
  }

  Result<void> write_secret(std::string_view service, std::string_view account,
                            std::string_view secret) override {
    const std::string service_text(service), account_text(account), secret_text(secret);
    // The label is only for people who look through their keyring: account "main" of service
    // "sync" shows as "main (sync)". Lookups go by the two attributes.
    const std::string label = fmt::format("{} ({})", account_text, service_text);
    GError* error = nullptr;
    // An item with the same service and account is updated, so writing again replaces the old
    // secret. The attributes are name and value pairs that must end with a null.
    gboolean stored = secret_password_store_sync(
        credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret_text.c_str(), nullptr,
        &error, "service", service_text.c_str(), "account", account_text.c_str(), nullptr);
    if (error != nullptr) return fail(reason_from(error));
    if (!stored) return fail("Platform secure storage failure: the secret was not stored");
    return {};
  }
};

#else

// Keeps the factory below working in a build without libsecret. Callers get the same error kind as
// for a service that can't be reached, so one fallback covers both.
class SecretServiceStore : public CredentialStore {
 public:
  Result<std::string> read_secret(std::string_view, std::string_view) override {
    return fail("Couldn't access platform secure storage: built without Secret Service support",
                ErrorKind::Unsupported);
  }
  Result<void> write_secret(std::string_view, std::string_view, std::string_view) override {
    return fail("Couldn't access platform secure storage: built without Secret Service support",
                ErrorKind::Unsupported);
  }
};

#endif

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace torvel::platform
