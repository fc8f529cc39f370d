#pragma once

// Guarded<T>: a value and the mutex that protects it. A holder that leaves by an exception poisons
// the lock, since the value may be half-changed; later users get "<name> lock was poisoned.".

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.h"

namespace torvel {

template <typename T>
class Guarded {
 public:
  // Exclusive access while alive; leaving its scope by an exception poisons the lock.
  class Handle {
   public:
    Handle(Handle&&) noexcept = default;
    Handle& operator=(Handle&&) noexcept = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
      if (owner_ != nullptr && lock_.owns_lock() &&
          std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_ = true;
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }

   private:
    friend class Guarded;
    Handle(Guarded* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  // `name` completes the poison sentence: "De-Torvel runtime" gives
  // "De-Torvel runtime lock was poisoned.".
  explicit Guarded(std::string name, T value = T{})
      : name_(std::move(name)), value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Result<Handle> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return fail(poison_error());
    return Handle(this, std::move(lock));
  }

  // Tries once and never waits: nothing when another holder has the lock at this moment.
  std::optional<Result<Handle>> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    if (poisoned_) return Result<Handle>(fail(poison_error()));
    return Result<Handle>(Handle(this, std::move(lock)));
  }

  // Takes the value over as it is, poisoned or not, and clears the poison: for the few places
  // that can use a value left by a failed holder unchanged.
  Handle lock_recovering() {
    std::unique_lock<std::mutex> lock(mutex_);
    poisoned_ = false;
    return Handle(this, std::move(lock));
  }

  // Runs fn(value) under the lock; fn's result (or nothing) is wrapped in a Result.
  template <typename Fn>
  auto with(Fn&& fn) -> Result<std::invoke_result_t<Fn, T&>> {
    auto handle = lock();
    if (!handle) return fail(handle.error());
    if constexpr (std::is_void_v<std::invoke_result_t<Fn, T&>>) {
      std::forward<Fn>(fn)(**handle);
      return {};
    } else {
      return std::forward<Fn>(fn)(**handle);
    }
  }

  bool is_poisoned() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }
  const std::string& name() const { return name_; }
  Error poison_error() const { return Error{name_ + " lock was poisoned.", ErrorKind::Poisoned}; }

 private:
  std::string name_;
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace torvel
