/*
 * Tells whether the desktop can host a tray icon: it asks the session bus for a StatusNotifier
 * watcher and, only when that finds none, looks for an owner of the X11 tray selection.
 */
#include "platform/tray_host.h"

#include <gio/gio.h>

#include <string>

#include "platform/linux/dbus_connect.h"
#include "platform/linux/x11_display.h"

namespace torvel::platform {
namespace {

constexpr int kCallTimeoutMs = 2000;

bool status_notifier_watcher_present() {
  GDBusConnection* bus = dbus::connect_bus(G_BUS_TYPE_SESSION);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  // Stays FALSE when the call fails or times out, so an unanswered question counts as no watcher.
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned != FALSE;
}

bool system_tray_selection_owned() {
  if (!x11::x_display_configured()) return false;
  auto connection = x11::open_x_display();
  if (!connection) return false;
  Display* display = connection->get();
  // The tray selection is named per screen: default screen 0 gives _NET_SYSTEM_TRAY_S0. Only that
  // screen is checked, so a tray on another one goes unnoticed.
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
  const Atom selection = x11::intern_atom(display, name.c_str(), true);
  return selection != None && XGetSelectionOwner(display, selection) != None;
}

}  // namespace

bool tray_host_present() {
  return status_notifier_watcher_present() || system_tray_selection_owned();
}

}  // namespace torvel::platform
