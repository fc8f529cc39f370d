#pragma once

// A process-wide slot for one loaded model. A holder has it for a whole load or transcription,
// and may hand its hold to another thread (a load claimed at a dictation's start runs on a thread
// of its own). A holder that failed poisons the slot; at quit, whoever waits for a holder stops
// waiting.

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"

namespace torvel::transcription {

inline constexpr std::string_view kQuittingWhileModelLoads =
    "Torvel is quitting while the speech model is still loading.";

template <typename T>
class ModelCacheSlot {
 public:
  explicit ModelCacheSlot(std::string poison_text) : poison_text_(std::move(poison_text)) {}

  // The hold; leaving it by an exception poisons the slot.
  class Lease {
   public:
    explicit Lease(ModelCacheSlot& slot) : slot_(&slot), exceptions_(std::uncaught_exceptions()) {}
    Lease(Lease&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)), exceptions_(other.exceptions_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (slot_ != nullptr) slot_->release(std::uncaught_exceptions() > exceptions_);
    }
    std::optional<T>& value() { return slot_->value_; }

   private:
    ModelCacheSlot* slot_;
    int exceptions_;
  };

  // Waits for the holder; fails when the slot is poisoned, or at quit while it is still held.
  Result<Lease> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [this] { return !held_ || quitting_; });
    if (poisoned_) return fail(poison_text_, ErrorKind::Poisoned);
    if (held_) return fail(std::string(kQuittingWhileModelLoads));
    held_ = true;
    return Lease(*this);
  }

  // Nothing when another holder has it or it is poisoned.
  std::optional<Lease> try_lock() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ || poisoned_) return std::nullopt;
    held_ = true;
    return Lease(*this);
  }

  // From now on nobody waits for a holder: the waiting lock() calls fail at once.
  void stop_waiting() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quitting_ = true;
    }
    freed_.notify_all();
  }

  // For tests: mark the slot as a failed holder would.
  void poison() {
    std::lock_guard<std::mutex> lock(mutex_);
    poisoned_ = true;
  }
  void reset_for_tests() {
    std::lock_guard<std::mutex> lock(mutex_);
    poisoned_ = false;
    quitting_ = false;
    value_.reset();
  }

 private:
  void release(bool failed) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
      if (failed) poisoned_ = true;
    }
    freed_.notify_all();
  }

  std::string poison_text_;
  std::mutex mutex_;
  std::condition_variable freed_;
  bool held_ = false;
  bool poisoned_ = false;
  bool quitting_ = false;
  std::optional<T> value_;
};

}  // namespace torvel::transcription
