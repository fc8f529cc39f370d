/*
 * Holds one process-wide credential store behind a mutex, created at first use unless one was
 * installed before.
 */
#include "platform/credential_store.h"

#include <mutex>

namespace torvel::platform {
namespace {

struct StoreSlot {
  std::mutex mutex;
  std::shared_ptr<CredentialStore> store;
};

StoreSlot& slot() {
  static StoreSlot instance;
  return instance;
}

}  // namespace

std::shared_ptr<CredentialStore> current_credential_store() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.store) s.store = make_secret_service_store();
  return s.store;
}

std::shared_ptr<CredentialStore> use_credential_store(std::shared_ptr<CredentialStore> store) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  // Hands back null if no store was set yet; after installing null, the next
  // current_credential_store call creates the default.
  std::swap(s.store, store);
  return store;
}

}  // namespace torvel::platform
