/*
 * Shows a desktop notification through one blocking call on the session bus. Each show fetches the
 * bus anew, sends Notify and waits up to five seconds for the reply; a missing bus and a failed
 * call both end in the same failure result.
 */
#include <gio/gio.h>

#include "platform/notifier.h"

namespace torvel::platform {
namespace {

class DbusNotifier final : public Notifier {
 public:
  explicit DbusNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

  Result<void> show(const std::string& title, const std::string& body) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return failure(error);
    // The 0 replaces no earlier notification, the two nulls become an empty action list and hint
    // map, and -1 leaves the expiry to the server.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", title.c_str(), body.c_str(),
                      nullptr, nullptr, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) return failure(error);
    g_variant_unref(reply);
    return {};
  }

 private:
  // Takes ownership of error, so the message is copied out before the free.
  static Result<void> failure(GError* error) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail(std::move(message), ErrorKind::Unsupported);
  }

  std::string app_name_;
};

}  // namespace

std::unique_ptr<Notifier> make_linux_notifier(std::string app_name) {
  return std::make_unique<DbusNotifier>(std::move(app_name));
}

}  // namespace torvel::platform
