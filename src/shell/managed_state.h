#pragma once

// Shared state registered with the application and looked up by type. One value per type: the
// first registration stays, later ones are released.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace torvel::shell {

class ManagedState {
 public:
  // Registers `value` unless a value of its type is there already; says whether it was stored.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // Releases every value (outside the lock, so their destructors may use the state).
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> released;
    {
      std::lock_guard lock(mutex_);
      released.swap(values_);
    }
  }

  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace torvel::shell
