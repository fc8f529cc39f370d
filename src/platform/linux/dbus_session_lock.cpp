// The session's lock state over D-Bus, on a thread of its own: its main context receives the
// screen saver's ActiveChanged signals, the screen saver's arrival and departure on the session
// bus, and logind's PropertiesChanged for this session on the system bus. Readers only load two
// flags. Connections are private, so each watcher uses the buses named by the environment at
// its start.

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "core/log.h"
#include "core/thread.h"
#include "platform/linux/dbus_connect.h"
#include "platform/session_lock.h"

namespace torvel::platform {
namespace {

constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverInterface = "org.freedesktop.ScreenSaver";
// Most screen savers serve the first path; some older ones only the second.
constexpr const char* kScreenSaverPaths[] = {"/org/freedesktop/ScreenSaver", "/ScreenSaver"};
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindSessionInterface = "org.freedesktop.login1.Session";
constexpr int kCallTimeoutMs = 2000;

class DbusSessionLock final : public SessionLock {
 public:
  DbusSessionLock()
      : context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)),
        cancellable_(g_cancellable_new()) {}

  ~DbusSessionLock() override {
    stopping_ = true;
    g_cancellable_cancel(cancellable_);
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    if (thread_.joinable()) (void)thread_.join();
    g_object_unref(cancellable_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void start() {
    auto thread = spawn_named_thread("Torvel.Platform.SessionLock", [this] { run(); });
    if (!thread) {
      log_diagnostic_info("session lock watch unavailable error=" + thread.error().message);
      return;
    }
    thread_ = std::move(*thread);
  }

  std::optional<std::string_view> locked_reason() const override {
    if (screen_saver_active_.load()) return "screen_saver_active";
    if (locked_hint_.load()) return "session_locked";
    return std::nullopt;
  }

 private:
  void run() {
    g_main_context_push_thread_default(context_);
    session_ = connect(G_BUS_TYPE_SESSION);
    if (session_ != nullptr) watch_screen_saver();
    system_ = connect(G_BUS_TYPE_SYSTEM);
    if (system_ != nullptr) watch_logind();
    if (!stopping_) g_main_loop_run(loop_);
    if (screen_saver_signal_ != 0)
      g_dbus_connection_signal_unsubscribe(session_, screen_saver_signal_);
    if (screen_saver_watch_ != 0) g_bus_unwatch_name(screen_saver_watch_);
    if (logind_signal_ != 0) g_dbus_connection_signal_unsubscribe(system_, logind_signal_);
    for (GDBusConnection* bus : {session_, system_}) {
      if (bus == nullptr) continue;
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    // Let what the unsubscriptions queued run down before the context goes.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
  }

  // No bus of this kind here (no system bus in a container, say): nothing to watch on it.
  GDBusConnection* connect(GBusType type) { return dbus::connect_bus(type, cancellable_); }

  GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                 const char* method, GVariant* parameters, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name, path, interface, method, parameters, G_VARIANT_TYPE(reply_type),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancellable_, &error);
    g_clear_error(&error);
    return reply;
  }

  // The screen saver may come and go while the program runs: its state is asked for each time
  // it appears, and counts as inactive while it is away.
  void watch_screen_saver() {
    screen_saver_signal_ = g_dbus_connection_signal_subscribe(
        session_, kScreenSaverName, kScreenSaverInterface, "ActiveChanged", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer self) {
          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
          gboolean active = FALSE;
          g_variant_get(parameters, "(b)", &active);
          static_cast<DbusSessionLock*>(self)->set_screen_saver_active(active != FALSE);
        },
        this, nullptr);
    screen_saver_watch_ = g_bus_watch_name_on_connection(
        session_, kScreenSaverName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<DbusSessionLock*>(self)->ask_screen_saver();
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<DbusSessionLock*>(self)->set_screen_saver_active(false);
        },
        this, nullptr);
  }

  void ask_screen_saver() {
    for (const char* path : kScreenSaverPaths) {
      GVariant* reply = call(session_, kScreenSaverName, path, kScreenSaverInterface, "GetActive",
                             nullptr, "(b)");
      if (reply == nullptr) continue;
      gboolean active = FALSE;
      g_variant_get(reply, "(b)", &active);
      g_variant_unref(reply);
      set_screen_saver_active(active != FALSE);
      return;
    }
  }

  // This process's logind session: the one named by XDG_SESSION_ID, else the caller's own
  // ("auto" also finds the user's graphical session for a process started outside it).
  void watch_logind() {
    const char* id = std::getenv("XDG_SESSION_ID");
    GVariant* reply =
        call(system_, kLogindName, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
             "GetSession", g_variant_new("(s)", id != nullptr && *id != '\0' ? id : "auto"), "(o)");
    if (reply == nullptr) {
      reply =
          call(system_, kLogindName, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
               "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(getpid())), "(o)");
    }
    if (reply == nullptr) return;  // no logind, or no session of ours
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    logind_path_ = path;
    g_variant_unref(reply);
    logind_signal_ = g_dbus_connection_signal_subscribe(
        system_, kLogindName, "org.freedesktop.DBus.Properties", "PropertiesChanged",
        logind_path_.c_str(), kLogindSessionInterface, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer self) {
          static_cast<DbusSessionLock*>(self)->logind_properties_changed(parameters);
        },
        this, nullptr);
    ask_logind();
  }

  void ask_logind() {
    GVariant* reply =
        call(system_, kLogindName, logind_path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", kLogindSessionInterface, "LockedHint"), "(v)");
    if (reply == nullptr) return;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
      set_locked_hint(g_variant_get_boolean(value) != FALSE);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  void logind_properties_changed(GVariant* parameters) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    gboolean locked = FALSE;
    const bool has_value = g_variant_lookup(changed, "LockedHint", "b", &locked) != FALSE;
    g_variant_unref(changed);
    if (has_value) {
      set_locked_hint(locked != FALSE);
      return;
    }
    GVariant* invalidated = g_variant_get_child_value(parameters, 2);
    gsize count = 0;
    const gchar** names = g_variant_get_strv(invalidated, &count);
    bool stale = false;
    for (gsize i = 0; i < count; ++i) {
      if (std::string_view(names[i]) == "LockedHint") stale = true;
    }
    g_free(names);
    g_variant_unref(invalidated);
    if (stale) ask_logind();
  }

  void set_screen_saver_active(bool active) {
    if (screen_saver_active_.exchange(active) != active) log_state();
  }
  void set_locked_hint(bool locked) {
    if (locked_hint_.exchange(locked) != locked) log_state();
  }
  void log_state() const {
    log_diagnostic_info(fmt::format("session lock state screen_saver_active={} locked_hint={}",
                                    screen_saver_active_.load(), locked_hint_.load()));
  }

  GMainContext* context_;
  GMainLoop* loop_;
  GCancellable* cancellable_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> screen_saver_active_{false};
  std::atomic<bool> locked_hint_{false};
  NamedThread thread_;
  // Only the watcher's thread touches these.
  GDBusConnection* session_ = nullptr;
  GDBusConnection* system_ = nullptr;
  guint screen_saver_signal_ = 0;
  guint screen_saver_watch_ = 0;
  guint logind_signal_ = 0;
  std::string logind_path_;
};

}  // namespace

std::shared_ptr<SessionLock> watch_session_lock_over_dbus() {
  auto watcher = std::make_shared<DbusSessionLock>();
  watcher->start();
  return watcher;
}

std::shared_ptr<SessionLock> shared_session_lock() {
  static std::mutex mutex;
  static std::weak_ptr<SessionLock> current;
  std::lock_guard lock(mutex);
  if (auto running = current.lock()) return running;
  auto watcher = watch_session_lock_over_dbus();
  current = watcher;
  return watcher;
}

}  // namespace torvel::platform
