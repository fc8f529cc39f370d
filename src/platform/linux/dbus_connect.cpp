/*
 * Looks up the bus address, then opens and authenticates a connection to it, blocking the caller
 * through both steps; failure of either gives null, and the error's text is discarded.
 */
#include "platform/linux/dbus_connect.h"

namespace torvel::platform::dbus {

GDBusConnection* connect_bus(GBusType type, GCancellable* cancellable) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(type, cancellable, &error);
  if (address == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, &error);
  g_free(address);
  // Does nothing after a success, since error is still null then.
  g_clear_error(&error);
  return bus;
}

}  // namespace torvel::platform::dbus
