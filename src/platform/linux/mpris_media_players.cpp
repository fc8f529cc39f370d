// Media players over MPRIS on the session bus. Each player is known by its unique bus name, so a
// player that restarts under the same well-known name is a different player. Every call carries
// a time-out: a player that never answers gives an error, never a hung worker.

#include <gio/gio.h>

#include <fmt/format.h>

#include "platform/media_players.h"

namespace torvel::platform {
namespace {

constexpr const char* kMprisPrefix = "org.mpris.MediaPlayer2.";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";

// Takes ownership of the GError: the message is copied out before the error that holds it is
// freed, so a caller must not use the error again.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// The match is exact and case-sensitive, so "playing" gives Unknown. Null is turned into an empty
// view first, because a string_view must not be built from a null pointer.
PlaybackStatus parse_status(const char* text) {
  const std::string_view status = text != nullptr ? text : "";
  if (status == "Playing") return PlaybackStatus::Playing;
  if (status == "Paused") return PlaybackStatus::Paused;
  if (status == "Stopped") return PlaybackStatus::Stopped;
  return PlaybackStatus::Unknown;
}

// Holds one reference to the bus connection, taken over from whoever constructs it and dropped in
// the destructor.
class MprisMediaPlayers final : public MediaPlayers {
 public:
  MprisMediaPlayers(GDBusConnection* bus, std::chrono::milliseconds timeout)
      : bus_(bus), timeout_ms_(static_cast<int>(timeout.count())) {}
  ~MprisMediaPlayers() override { g_object_unref(bus_); }

  // Asks the bus for all names, then makes two more calls for each MPRIS name: its owner and its
  // status. Each call has its own time-out, so with three players the list can take up to seven
  // time-outs.
  Result<std::vector<MediaPlayer>> list_players() override {
    auto names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "ListNames", nullptr, G_VARIANT_TYPE("(as)"));
    if (!names) return fail(names.error());
    std::vector<MediaPlayer> players;
    GVariantIter* iter = nullptr;
    g_variant_get(*names, "(as)", &iter);
    const gchar* name = nullptr;
    // "&s" lends a pointer into the names reply instead of a copy, so that reply is released only
    // after the loop.
    while (g_variant_iter_next(iter, "&s", &name)) {
      if (!g_str_has_prefix(name, kMprisPrefix)) continue;
      auto owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"));
      if (!owner) continue;  // gone between the two calls
      const gchar* unique = nullptr;
      // The unique name is borrowed from the owner reply too, so the player is built before that
      // reply is released.
      g_variant_get(*owner, "(&s)", &unique);
      MediaPlayer player{unique, name, PlaybackStatus::Unknown};
      g_variant_unref(*owner);
      // A player whose status cannot be read stays in the list as Unknown.
      if (auto current = status(player.id)) player.status = *current;
      players.push_back(std::move(player));
    }
    g_variant_iter_free(iter);
    g_variant_unref(*names);
    return players;
  }

  // Properties.Get wraps its answer in a variant, and unpacking "(v)" gives a new reference, so
  // both the value and the reply need an unref.
  Result<PlaybackStatus> status(const std::string& id) override {
    auto reply =
        call(id.c_str(), kMprisPath, "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", kPlayerInterface, "PlaybackStatus"), G_VARIANT_TYPE("(v)"));
    if (!reply) return fail(reply.error());
    GVariant* value = nullptr;
    g_variant_get(*reply, "(v)", &value);
    PlaybackStatus status = PlaybackStatus::Unknown;
    // A player may answer with another type; that leaves Unknown, since g_variant_get_string
    // accepts only string types.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
      status = parse_status(g_variant_get_string(value, nullptr));
    g_variant_unref(value);
    g_variant_unref(*reply);
    return status;
  }

  Result<void> pause(const std::string& id) override { return player_call(id, "Pause"); }
  Result<void> play(const std::string& id) override { return player_call(id, "Play"); }

 private:
  // No reply type is demanded, as the content is not used, but the reply still has to be released.
  Result<void> player_call(const std::string& id, const char* method) {
    auto reply = call(id.c_str(), kMprisPath, kPlayerInterface, method, nullptr, nullptr);
    if (!reply) return fail(reply.error());
    g_variant_unref(*reply);
    return {};
  }

  // Blocks until the reply, an error or the time-out. A floating parameters variant is consumed by
  // the call, and the returned reply belongs to the caller. A reply that does not match reply_type
  // comes back as an error, so callers can unpack it without checking its shape.
  Result<GVariant*> call(const char* destination, const char* path, const char* interface,
                         const char* method, GVariant* parameters, const GVariantType* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, destination, path, interface, method, parameters, reply_type,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms_, nullptr, &error);
    if (reply == nullptr) return fail(take_error(error));
    return reply;
  }

  GDBusConnection* bus_;
  int timeout_ms_;
};

}  // namespace

// The reference from g_bus_get_sync passes to the new object, which releases it.
Result<std::unique_ptr<MediaPlayers>> open_mpris_media_players(std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr)
    return fail(fmt::format("Unable to reach the session bus: {}", take_error(error)));
  return std::unique_ptr<MediaPlayers>(std::make_unique<MprisMediaPlayers>(bus, timeout));
}

}  // namespace torvel::platform
