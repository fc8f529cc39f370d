#pragma once

// A connection of its own to a message bus, rather than GIO's process-wide one: it can be closed
// when its user is done, and the process does not end when the bus goes away.

#include <gio/gio.h>

namespace torvel::platform::dbus {

// Null when there is no such bus here (no system bus in a container, say).
GDBusConnection* connect_bus(GBusType type, GCancellable* cancellable = nullptr);

}  // namespace torvel::platform::dbus
