#pragma once

// A process-wide slot for one loaded model, behind a lock that remembers a holder that failed.

#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"

namespace torvel::transcription {

template <typename T>
class ModelCacheSlot {
 public:
  explicit ModelCacheSlot(std::string poison_text) : poison_text_(std::move(poison_text)) {}

  // Held for a whole transcription; leaving by an exception poisons the slot.
  class Lease {
   public:
    Lease(ModelCacheSlot& slot, std::unique_lock<std::mutex> lock)
        : slot_(&slot), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Lease(Lease&& other) noexcept = default;
    ~Lease() {
      if (slot_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        slot_->poisoned_ = true;
      }
    }
    std::optional<T>& value() { return slot_->value_; }

   private:
    ModelCacheSlot* slot_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Result<Lease> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return fail(poison_text_, ErrorKind::Poisoned);
    return Lease(*this, std::move(lock));
  }

  // Nothing when another holder has it or it is poisoned.
  std::optional<Lease> try_lock() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || poisoned_) return std::nullopt;
    return Lease(*this, std::move(lock));
  }

  // For tests: mark the slot as a failed holder would.
  void poison() {
    std::lock_guard<std::mutex> lock(mutex_);
    poisoned_ = true;
  }
  void reset_for_tests() {
    std::lock_guard<std::mutex> lock(mutex_);
    poisoned_ = false;
    value_.reset();
  }

 private:
  std::string poison_text_;
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<T> value_;
};

}  // namespace torvel::transcription
