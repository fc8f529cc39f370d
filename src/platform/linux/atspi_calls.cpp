/*
 * Makes D-Bus calls that end by a deadline and turns GLib's errors into the few that the rest of
 * the client tells apart. A single call blocks in GDBus. A batch is sent at once and its replies
 * are gathered on a private main context run by the calling thread, so the batch needs no lock and
 * waits for no other thread's loop. Both consume the floating arguments of a request, whether or
 * not it is sent.
 */
#include "platform/linux/atspi_calls.h"

#include <algorithm>

namespace torvel::platform::atspi {
namespace {

// A deadline 20 ms in the past gives -20, raised to 1. The upper bound of ten minutes keeps a far
// deadline within an int.
int timeout_ms(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // GDBus takes -1 as its own default and 0 as none at all: a call past its deadline still gets a
  // moment, so that a deadline just passed fails as a time-out, not as something else.
  return static_cast<int>(std::clamp<long long>(left, 1, 600000));
}

// The replies of one batch, written by the callbacks on the batch's private context.
struct Batch {
  // Filled to its full size before the first call goes out, so the callbacks can write by index.
  std::vector<Result<Variant>> answers;
  std::size_t pending = 0;
};

// Handed to one call as its callback data and deleted by on_reply. It points into call_all's stack
// frame, so call_all must not return while one is outstanding.
struct Pending {
  Batch* batch;
  std::size_t index;
};

// Runs only inside call_all's g_main_context_iteration, on the same thread. GDBus calls it once
// for each call, cancelled ones included, so `pending` reaches 0.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    pending->batch->answers[pending->index] = Variant(reply);
  } else {
    pending->batch->answers[pending->index] = fail(call_error(error));
    g_clear_error(&error);
  }
  --pending->batch->pending;
  delete pending;
}

gboolean on_deadline(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

// Callers compare the message with these constants: processes_of looks for kGone to tell that a
// program has left, and call_all looks for kCancelled. Moving an error to another group changes
// what they conclude.
Error call_error(const GError* error) {
  if (error == nullptr) return Error{kCallFailed};
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return Error{kTimedOut, ErrorKind::Timeout};
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return Error{kCancelled};
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED)) return Error{kTooLarge};
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED)) {
    return Error{kGone};
  }
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED)) {
    return Error{kUnsupported, ErrorKind::Unsupported};
  }
  return Error{kCallFailed};
}

Result<Variant> call(GDBusConnection* connection, Call request, Clock::time_point deadline,
                     GCancellable* cancellable) {
  if (connection == nullptr || request.object.empty()) {
    // Sending would have consumed the floating arguments. Since nothing is sent, they are sunk and
    // released here, or they would leak.
    if (request.arguments != nullptr) g_variant_unref(g_variant_ref_sink(request.arguments));
    return fail(kGone);
  }
  GError* error = nullptr;
  // GDBus checks the reply against reply_type and fails the call on a mismatch, so callers that
  // gave a type can unpack the reply without checking it again.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, request.object.bus_name.c_str(), request.object.path.c_str(), request.interface,
      request.method, request.arguments,
      request.reply_type != nullptr ? G_VARIANT_TYPE(request.reply_type) : nullptr,
      request.auto_start ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START,
      timeout_ms(deadline), cancellable, &error);
  if (reply == nullptr) {
    Error failed = call_error(error);
    g_clear_error(&error);
    return fail(std::move(failed));
  }
  return Variant(reply);
}

std::vector<Result<Variant>> call_all(GDBusConnection* connection, std::vector<Call> requests,
                                      Clock::time_point deadline, GCancellable* cancellable) {
  Batch batch;
  // Answers stand in the order of the requests. kGone is what remains for a request that is never
  // sent.
  for (std::size_t i = 0; i < requests.size(); ++i)
    batch.answers.emplace_back(fail(kGone));
  if (requests.empty()) return std::move(batch.answers);
  if (requests.size() == 1) {
    batch.answers[0] = call(connection, std::move(requests[0]), deadline, cancellable);
    return std::move(batch.answers);
  }
  // The replies come on this context alone, which only this thread runs.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  // The deadline must be able to stop the batch without cancelling the caller's own cancellable,
  // so the calls use this one and the caller's cancellation is passed on to it.
  Cancellable own(g_cancellable_new());
  gulong forwarded = 0;
  if (cancellable != nullptr) {
    forwarded = g_cancellable_connect(cancellable, G_CALLBACK(+[](GCancellable*, gpointer mine) {
                                        g_cancellable_cancel(G_CANCELLABLE(mine));
                                      }),
                                      own.get(), nullptr);
  }
  const int timeout = timeout_ms(deadline);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto& request = requests[i];
    if (connection == nullptr || request.object.empty()) {
      if (request.arguments != nullptr) g_variant_unref(g_variant_ref_sink(request.arguments));
      continue;
    }
    ++batch.pending;
    g_dbus_connection_call(
        connection, request.object.bus_name.c_str(), request.object.path.c_str(), request.interface,
        request.method, request.arguments,
        request.reply_type != nullptr ? G_VARIANT_TYPE(request.reply_type) : nullptr,
        request.auto_start ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout,
        own.get(), on_reply, new Pending{&batch, i});
  }
  bool late = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout));
  g_source_set_callback(timer, on_deadline, &late, nullptr);
  g_source_attach(timer, context);
  // Each iteration sleeps until a reply or the timer is ready, so the timer also bounds the wait
  // if no reply comes.
  while (batch.pending > 0 && !late) {
    g_main_context_iteration(context, TRUE);
  }
  // What is still out fails as cancelled; its callback still comes, and is waited for, since it
  // writes into this frame.
  if (batch.pending > 0) g_cancellable_cancel(own.get());
  while (batch.pending > 0) {
    g_main_context_iteration(context, TRUE);
  }
  g_source_destroy(timer);
  g_source_unref(timer);
  // 0 means there was no cancellable, or it was already cancelled and the handler ran at once.
  // Disconnecting waits for a handler running on another thread, so it cannot touch `own` after
  // this.
  if (forwarded != 0) g_cancellable_disconnect(cancellable, forwarded);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  // Only calls cut off by the deadline become time-outs. Replies that came in time are kept, and
  // when the caller cancelled before the deadline the answers stay kCancelled.
  if (late) {
    for (auto& answer : batch.answers) {
      if (!answer && answer.error().message == kCancelled) {
        answer = fail(Error{kTimedOut, ErrorKind::Timeout});
      }
    }
  }
  return std::move(batch.answers);
}

}  // namespace torvel::platform::atspi
