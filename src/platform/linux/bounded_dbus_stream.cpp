#include "platform/linux/bounded_dbus_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "platform/linux/bus_message_bounds.h"

namespace torvel::platform::dbus {
namespace {

// The longest authentication line read from the bus; its answer to EXTERNAL is "OK <guid>".
constexpr std::size_t kLineLimit = 512;
// How much is read from the socket at once.
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

// GDBus reads a GSocketConnection's socket directly, bypassing its streams; any other GIOStream
// it reads through that stream's input. This one is a plain GIOStream: its input stream reads the
// socket connection's input through MessageBounds, and its output is the socket connection's
// own. The input is pollable, so GDBus's reads wait on the socket in GDBus's own thread, as they
// do on a socket.
//
// GDBus's own client authentication offers EXTERNAL only over a Unix socket connection's own
// stream (it sends the credentials through it), so the connection is authenticated here, on the
// socket, before GDBus is given the stream: EXTERNAL with the user id, as every D-Bus client
// sends it, the bus taking the credentials from the socket's peer.

namespace {

struct InputState {
  explicit InputState(GInputStream* from) : base(G_INPUT_STREAM(g_object_ref(from))) {}
  ~InputState() { g_object_unref(base); }
  GInputStream* base;
  MessageBounds bounds;
  std::string pending;  // bytes handed on, not read yet
  std::size_t pending_at = 0;
  std::vector<char> chunk = std::vector<char>(kChunk);
};

typedef struct {
  GInputStream parent_instance;
  InputState* state;
} TorvelBoundedInput;

typedef struct {
  GInputStreamClass parent_class;
} TorvelBoundedInputClass;

typedef struct {
  GOutputStream parent_instance;
  GOutputStream* base;
} TorvelPassedOutput;

typedef struct {
  GOutputStreamClass parent_class;
} TorvelPassedOutputClass;

typedef struct {
  GIOStream parent_instance;
  GIOStream* base;
  GInputStream* input;
  GOutputStream* output;
} TorvelBoundedStream;

typedef struct {
  GIOStreamClass parent_class;
} TorvelBoundedStreamClass;

void torvel_bounded_input_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(TorvelBoundedInput, torvel_bounded_input, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              torvel_bounded_input_pollable_init))
void torvel_passed_output_pollable_init(GPollableOutputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(TorvelPassedOutput, torvel_passed_output, G_TYPE_OUTPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_OUTPUT_STREAM,
                                              torvel_passed_output_pollable_init))
G_DEFINE_TYPE(TorvelBoundedStream, torvel_bounded_stream, G_TYPE_IO_STREAM)

TorvelBoundedInput* as_input(void* stream) {
  return reinterpret_cast<TorvelBoundedInput*>(stream);
}

TorvelPassedOutput* as_output(void* stream) {
  return reinterpret_cast<TorvelPassedOutput*>(stream);
}

TorvelBoundedStream* as_stream(void* stream) {
  return reinterpret_cast<TorvelBoundedStream*>(stream);
}

bool has_pending(const InputState& s) {
  return s.pending_at < s.pending.size();
}

// Hands on what is pending; when nothing is, reads the socket (waiting, or not) through the
// filter until something is, the stream ends, or (not waiting) the socket has nothing more now.
gssize bounded_read(InputState& s, void* buffer, gsize count, bool wait, GCancellable* cancellable,
                    GError** error) {
  while (!has_pending(s)) {
    s.pending.clear();
    s.pending_at = 0;
    const gssize got =
        wait ? g_input_stream_read(s.base, s.chunk.data(), s.chunk.size(), cancellable, error)
             : g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(s.base),
                                                        s.chunk.data(), s.chunk.size(), cancellable,
                                                        error);
    if (got <= 0) return got;
    const auto dropped_before = s.bounds.dropped();
    s.bounds.take(std::string_view(s.chunk.data(), static_cast<std::size_t>(got)), s.pending);
    if (s.bounds.dropped() != dropped_before) {
      log_diagnostic_info("bus message dropped size=" +
                          std::to_string(s.bounds.last_dropped_size()));
    }
  }
  const auto n = std::min<std::size_t>(count, s.pending.size() - s.pending_at);
  std::memcpy(buffer, s.pending.data() + s.pending_at, n);
  s.pending_at += n;
  return static_cast<gssize>(n);
}

gssize input_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                  GError** error) {
  return bounded_read(*as_input(stream)->state, buffer, count, true, cancellable, error);
}

gboolean input_close(GInputStream*, GCancellable*, GError**) {
  return TRUE;  // the socket is closed with the connection's stream
}

gboolean input_can_poll(GPollableInputStream* stream) {
  return g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(as_input(stream)->state->base));
}

gboolean input_is_readable(GPollableInputStream* stream) {
  const auto& s = *as_input(stream)->state;
  return has_pending(s) || g_pollable_input_stream_is_readable(G_POLLABLE_INPUT_STREAM(s.base));
}

GSource* input_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  const auto& s = *as_input(stream)->state;
  // Bytes already handed on are ready at once; otherwise the socket's readiness is waited for.
  GSource* child = has_pending(s) ? g_timeout_source_new(0)
                                  : g_pollable_input_stream_create_source(
                                        G_POLLABLE_INPUT_STREAM(s.base), cancellable);
  GSource* source = g_pollable_source_new_full(stream, child, cancellable);
  g_source_unref(child);
  return source;
}

gssize input_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count,
                              GError** error) {
  return bounded_read(*as_input(stream)->state, buffer, count, false, nullptr, error);
}

void input_finalize(GObject* object) {
  delete as_input(object)->state;
  G_OBJECT_CLASS(torvel_bounded_input_parent_class)->finalize(object);
}

// The output passes every write on to the socket's. (GDBus writes a socket connection's own
// output stream through its socket, which this stream does not give it.)
gssize output_write(GOutputStream* stream, const void* buffer, gsize count,
                    GCancellable* cancellable, GError** error) {
  return g_output_stream_write(as_output(stream)->base, buffer, count, cancellable, error);
}

gboolean output_close(GOutputStream*, GCancellable*, GError**) {
  return TRUE;  // the socket is closed with the connection's stream
}

void output_finalize(GObject* object) {
  g_clear_object(&as_output(object)->base);
  G_OBJECT_CLASS(torvel_passed_output_parent_class)->finalize(object);
}

GPollableOutputStream* pollable_base(GPollableOutputStream* stream) {
  return G_POLLABLE_OUTPUT_STREAM(as_output(stream)->base);
}

gboolean output_can_poll(GPollableOutputStream* stream) {
  return g_pollable_output_stream_can_poll(pollable_base(stream));
}

gboolean output_is_writable(GPollableOutputStream* stream) {
  return g_pollable_output_stream_is_writable(pollable_base(stream));
}

GSource* output_create_source(GPollableOutputStream* stream, GCancellable* cancellable) {
  GSource* child = g_pollable_output_stream_create_source(pollable_base(stream), cancellable);
  GSource* source = g_pollable_source_new_full(stream, child, cancellable);
  g_source_unref(child);
  return source;
}

gssize output_write_nonblocking(GPollableOutputStream* stream, const void* buffer, gsize count,
                                GError** error) {
  return g_pollable_output_stream_write_nonblocking(pollable_base(stream), buffer, count, nullptr,
                                                    error);
}

GInputStream* stream_input(GIOStream* stream) {
  return as_stream(stream)->input;
}

GOutputStream* stream_output(GIOStream* stream) {
  return as_stream(stream)->output;
}

gboolean stream_close(GIOStream* stream, GCancellable* cancellable, GError** error) {
  g_input_stream_close(as_stream(stream)->input, cancellable, nullptr);
  g_output_stream_close(as_stream(stream)->output, cancellable, nullptr);
  return g_io_stream_close(as_stream(stream)->base, cancellable, error);
}

// GIOStream closes itself as it is disposed, so its parts go only when it is finalized.
void stream_finalize(GObject* object) {
  auto* self = as_stream(object);
  g_clear_object(&self->input);
  g_clear_object(&self->output);
  g_clear_object(&self->base);
  G_OBJECT_CLASS(torvel_bounded_stream_parent_class)->finalize(object);
}

GIOStream* bounded_stream_new(GIOStream* base) {
  auto* input = as_input(g_object_new(torvel_bounded_input_get_type(), nullptr));
  input->state = new InputState(g_io_stream_get_input_stream(base));
  auto* stream = as_stream(g_object_new(torvel_bounded_stream_get_type(), nullptr));
  stream->base = G_IO_STREAM(g_object_ref(base));
  stream->input = G_INPUT_STREAM(input);
  auto* output = as_output(g_object_new(torvel_passed_output_get_type(), nullptr));
  output->base = G_OUTPUT_STREAM(g_object_ref(g_io_stream_get_output_stream(base)));
  stream->output = G_OUTPUT_STREAM(output);
  return G_IO_STREAM(stream);
}

bool fail_with(GError** error, const std::string& message) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str());
  return false;
}

// EXTERNAL authentication on the socket; read byte by byte, so that nothing after the bus's last
// line is taken from the socket before GDBus reads it.
bool authenticate(GIOStream* socket, GCancellable* cancellable, GError** error) {
  std::string uid = std::to_string(getuid());
  std::string hex;
  for (const char digit : uid)
    hex += "3" + std::string(1, digit);  // the digits' ASCII codes, in hexadecimal
  const std::string hello = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n";
  GOutputStream* out = g_io_stream_get_output_stream(socket);
  GInputStream* in = g_io_stream_get_input_stream(socket);
  if (!g_output_stream_write_all(out, hello.data(), hello.size(), nullptr, cancellable, error)) {
    return false;
  }
  std::string line;
  while (!line.ends_with("\r\n")) {
    char byte = 0;
    const gssize got = g_input_stream_read(in, &byte, 1, cancellable, error);
    if (got < 0) return false;
    if (got == 0) return fail_with(error, "The bus closed the connection while authenticating.");
    if (line.size() >= kLineLimit) return fail_with(error, "The bus's answer was too long.");
    line += byte;
  }
  if (!line.starts_with("OK ")) {
    line.resize(line.size() - 2);
    return fail_with(error, "The bus refused the connection: " + line);
  }
  constexpr std::string_view begin = "BEGIN\r\n";
  return g_output_stream_write_all(out, begin.data(), begin.size(), nullptr, cancellable, error);
}

// In a GIO worker thread, as GDBus itself connects: reaching the socket and authenticating wait
// on it. Gives the stream for the connection.
void reach_in_thread(GTask* task, gpointer, gpointer data, GCancellable* cancellable) {
  const auto* address = static_cast<const std::string*>(data);
  GError* error = nullptr;
  GIOStream* socket =
      g_dbus_address_get_stream_sync(address->c_str(), nullptr, cancellable, &error);
  if (socket == nullptr || !authenticate(socket, cancellable, &error)) {
    if (socket != nullptr) g_object_unref(socket);
    g_task_return_error(task, error);
    return;
  }
  g_task_return_pointer(task, bounded_stream_new(socket), g_object_unref);
  g_object_unref(socket);
}

void on_connection_made(GObject*, GAsyncResult* result, gpointer data) {
  GTask* task = G_TASK(data);
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_finish(result, &error);
  if (connection != nullptr) {
    g_task_return_pointer(task, connection, g_object_unref);
  } else {
    g_task_return_error(task, error);
  }
  g_object_unref(task);
}

// Back on the caller's thread: the connection is made here, so that it tells of its closing on
// the caller's context, as one made for an address does.
void on_reached(GObject*, GAsyncResult* result, gpointer data) {
  GTask* task = G_TASK(data);
  GError* error = nullptr;
  auto* stream = static_cast<GIOStream*>(g_task_propagate_pointer(G_TASK(result), &error));
  if (stream == nullptr) {
    g_task_return_error(task, error);
    g_object_unref(task);
    return;
  }
  g_dbus_connection_new(stream, nullptr, G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION, nullptr,
                        g_task_get_cancellable(task), on_connection_made, task);
  g_object_unref(stream);
}

void torvel_bounded_input_init(TorvelBoundedInput* self) {
  self->state = nullptr;
}

void torvel_bounded_input_class_init(TorvelBoundedInputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = input_finalize;
  klass->parent_class.read_fn = input_read;
  klass->parent_class.close_fn = input_close;
}

void torvel_bounded_input_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = input_can_poll;
  iface->is_readable = input_is_readable;
  iface->create_source = input_create_source;
  iface->read_nonblocking = input_read_nonblocking;
}

void torvel_passed_output_init(TorvelPassedOutput* self) {
  self->base = nullptr;
}

void torvel_passed_output_class_init(TorvelPassedOutputClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = output_finalize;
  klass->parent_class.write_fn = output_write;
  klass->parent_class.close_fn = output_close;
}

void torvel_passed_output_pollable_init(GPollableOutputStreamInterface* iface) {
  iface->can_poll = output_can_poll;
  iface->is_writable = output_is_writable;
  iface->create_source = output_create_source;
  iface->write_nonblocking = output_write_nonblocking;
}

void torvel_bounded_stream_init(TorvelBoundedStream* self) {
  self->base = nullptr;
  self->input = nullptr;
  self->output = nullptr;
}

void torvel_bounded_stream_class_init(TorvelBoundedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = stream_finalize;
  klass->parent_class.get_input_stream = stream_input;
  klass->parent_class.get_output_stream = stream_output;
  klass->parent_class.close_fn = stream_close;
}

}  // namespace

void bounded_connection_new(const std::string& address, GCancellable* cancellable,
                            GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(nullptr, cancellable, callback, data);
  GTask* reach = g_task_new(nullptr, cancellable, on_reached, task);
  g_task_set_task_data(reach, new std::string(address),
                       [](gpointer held) { delete static_cast<std::string*>(held); });
  g_task_run_in_thread(reach, reach_in_thread);
  g_object_unref(reach);
}

GDBusConnection* bounded_connection_finish(GAsyncResult* result, GError** error) {
  return static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(result), error));
}

}  // namespace torvel::platform::dbus
