#pragma once

// Method calls on the accessibility bus through GDBus, each bounded by a deadline and a
// cancellation. A call made here never dispatches other work while it waits: a single call waits
// on GDBus's own per-call context, a batch on a context private to the call, so focus events and
// other callers' replies are never run in the middle of it. Any number of threads may call at
// once on one connection; their calls are all on the wire together.

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace torvel::platform::atspi {

using Clock = std::chrono::steady_clock;

struct VariantUnref {
  void operator()(GVariant* value) const {
    if (value != nullptr) g_variant_unref(value);
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Cancellable = std::unique_ptr<GCancellable, ObjectUnref>;

// An object on the bus: the unique name of its program's connection and its path.
struct ObjectRef {
  std::string bus_name;
  std::string path;

  bool operator==(const ObjectRef&) const = default;
  bool empty() const { return bus_name.empty() || path.empty(); }
};

// One method call. `arguments` is floating or owned by the call (it is sunk when sent).
struct Call {
  ObjectRef object;
  const char* interface = nullptr;
  const char* method = nullptr;
  GVariant* arguments = nullptr;
  const char* reply_type = nullptr;  // checked by GDBus; nullptr accepts any reply
  bool auto_start = false;           // a service the bus may start (the registry)
};

// Why a call failed, for log lines: "accessibility-timeout" when the deadline passed,
// "accessibility-cancelled", "accessibility-gone" when the program is no longer on the bus (its
// name has no owner, or the connection closed), "accessibility-unsupported" when the program
// answered that it has no such object, interface or method, "accessibility-too-large" when the
// program answered more than Torvel reads (its answer is dropped unread: what it said is not
// known), else "accessibility-error". Only "gone" says the program is not there: every other
// failure came from a program that answered.
inline constexpr const char* kTimedOut = "accessibility-timeout";
inline constexpr const char* kCancelled = "accessibility-cancelled";
inline constexpr const char* kGone = "accessibility-gone";
inline constexpr const char* kUnsupported = "accessibility-unsupported";
inline constexpr const char* kTooLarge = "accessibility-too-large";
inline constexpr const char* kCallFailed = "accessibility-error";

// One call, waiting at most until `deadline`.
Result<Variant> call(GDBusConnection* connection, Call request, Clock::time_point deadline,
                     GCancellable* cancellable);

// Every call at once, waiting until all have answered or `deadline` has passed; the answers in
// the order of the requests. Calls still out at the deadline are cancelled.
std::vector<Result<Variant>> call_all(GDBusConnection* connection, std::vector<Call> requests,
                                      Clock::time_point deadline, GCancellable* cancellable);

// The error a GIO error stands for, as above.
Error call_error(const GError* error);

}  // namespace torvel::platform::atspi
