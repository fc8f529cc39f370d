#pragma once

// A D-Bus connection whose incoming messages are bounded before GDBus decodes them. GDBus reads
// any message whole into one buffer, keeps that buffer at its largest size for the life of the
// connection, and decodes it all: one program answering 100 MB would grow Torvel by gigabytes.
// Here the connection reads through a stream of its own that follows the message framing and
// drops, unread by GDBus, every message over its limit (bus_message_bounds.h); a dropped answer is
// replaced by a small error answer to the same call, so the call fails at once instead of waiting
// out its time-out.

#include <gio/gio.h>

#include <string>

namespace torvel::platform::dbus {

// Connects to the bus at `address` (a D-Bus address, as for g_dbus_connection_new_for_address)
// as a client of a message bus, authenticated as this user, through a stream bounded as above.
// `callback` runs on the caller's thread-default context; its result is read with
// bounded_connection_finish.
void bounded_connection_new(const std::string& address, GCancellable* cancellable,
                            GAsyncReadyCallback callback, gpointer data);
GDBusConnection* bounded_connection_finish(GAsyncResult* result, GError** error);

}  // namespace torvel::platform::dbus
