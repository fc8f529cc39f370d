/*
 * Opens web addresses, files and folders with the desktop's default handler, and shows an item in
 * the file manager. Both open methods check their input first and then hand a URI to the same
 * launcher. Revealing an item tries a D-Bus call and falls back to opening the parent folder.
 */
#include <gio/gio.h>

#include <filesystem>

#include <fmt/format.h>

#include "platform/opener.h"

namespace torvel::platform {
namespace {

Result<void> launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail(fmt::format("Cannot open {}: {}", uri, message), ErrorKind::Io);
  }
  return {};
}

std::string file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return text;
}

class GioOpener final : public Opener {
 public:
  Result<void> open_url(const std::string& url) override {
    if (!is_openable_url(url)) {
      return fail(fmt::format("Not allowed to open {}.", url), ErrorKind::InvalidInput);
    }
    return launch_uri(url);
  }

  Result<void> open_path(const std::string& path) override {
    std::error_code error;
    // With the error_code overload a failed lookup gives false instead of throwing, so it too is
    // reported as NotFound.
    if (!std::filesystem::exists(path, error)) {
      return fail(fmt::format("{} does not exist.", path), ErrorKind::NotFound);
    }
    return launch_uri(file_uri(path));
  }

  Result<void> reveal_item(const std::string& path) override {
    // The file manager interface selects the item; without one the folder opens instead.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus != nullptr) {
      const std::string uri = file_uri(path);
      const char* uris[] = {uri.c_str(), nullptr};
      // ^as reads uris up to its closing null, and the final s is an empty startup id.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      g_object_unref(bus);
      if (reply != nullptr) {
        g_variant_unref(reply);
        return {};
      }
    }
    // Set when either the bus or the call failed; it is dropped because the fallback's result is
    // what the caller gets.
    if (error != nullptr) g_error_free(error);
    // For /home/a/b.txt this opens /home/a.
    return open_path(std::filesystem::path(path).parent_path().string());
  }
};

}  // namespace

std::unique_ptr<Opener> make_linux_opener() {
  return std::make_unique<GioOpener>();
}

}  // namespace torvel::platform
