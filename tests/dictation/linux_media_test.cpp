// Media pause and resume against small MPRIS players on a session bus of the test's own: on a
// shared bus another test's dictation pauses every player too, these included. Each player has a
// connection of its own (so its own unique name) served by a thread.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "dictation/media_control.h"
#include "fixtures/session_services.h"
#include "platform/media_players.h"

namespace torvel::dictation {
namespace {

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Pause"/>
    <method name="Play"/>
    <property name="PlaybackStatus" type="s" access="read"/>
  </interface>
</node>)";

// The status is shared by two threads: the test uses status() and set_status(), the serving thread
// the bus callbacks, both under mutex_.
class TestPlayer {
 public:
  TestPlayer(std::string name, std::string status, bool answers = true)
      : name_(std::move(name)), status_(std::move(status)), answers_(answers) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // Waits until serve() has published its outcome. The predicate covers a notification sent
    // before the wait began; if five seconds pass without an outcome, state_ is still 0 and ok()
    // says false.
    ready_.wait_for(lock, std::chrono::seconds(5), [this] { return state_ != 0; });
  }
  ~TestPlayer() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    // serve() uses the members until it returns, so the thread has to end before they are
    // destroyed.
    thread_.join();
  }
  bool ok() {
    std::lock_guard lock(mutex_);
    return state_ == 1;
  }
  std::string status() {
    std::lock_guard lock(mutex_);
    return status_;
  }
  // Lets a test act as the user of the player. No change signal goes out on the bus, so the new
  // status is seen only when it is next read.
  void set_status(std::string status) {
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
  }
  // The player's connection on the bus, the id the media worker keeps for it.
  std::string unique_name() {
    std::lock_guard lock(mutex_);
    return unique_name_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                      gpointer userdata) {
    auto* self = static_cast<TestPlayer*>(userdata);
    // Returns before the status is touched, so a silent player stays as it was. on_get() does not
    // look at answers_: the status can still be read, and only Pause and Play go unanswered.
    if (!self->answers_) {
      g_object_unref(invocation);  // never answers: the caller's time-out must end the wait
      return;
    }
    {
      // The new status is stored before the reply goes out, so once the caller has its answer,
      // status() already shows the change.
      std::lock_guard lock(self->mutex_);
      self->status_ = std::string(method) == "Pause" ? "Paused" : "Playing";
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GError**, gpointer userdata) {
    auto* self = static_cast<TestPlayer*>(userdata);
    std::lock_guard lock(self->mutex_);
    return g_variant_new_string(self->status_.c_str());
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    // GDBus dispatches the callbacks of a registered object to the context that is the thread's
    // default at registration, so this has to come first; otherwise they would go to the global
    // default context instead of the loop run here.
    g_main_context_push_thread_default(context);
    int result = 2;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // g_bus_get_sync() would hand the whole process one shared connection, and two players would
    // then have the same unique name. The message bus flag makes GLib greet the bus, which is what
    // gives the connection its unique name.
    GDBusConnection* connection =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error);
    g_free(address);
    if (error != nullptr) g_error_free(error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    if (connection != nullptr) {
      std::lock_guard lock(mutex_);
      unique_name_ = g_dbus_connection_get_unique_name(connection);
    }
    if (connection != nullptr && node != nullptr) {
      static const GDBusInterfaceVTable vtable = {&on_call, &on_get, nullptr, {}};
      g_dbus_connection_register_object(connection, "/org/mpris/MediaPlayer2", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      // The object is registered before the name is requested, so whoever finds the name on the
      // bus can already call the player.
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (reply != nullptr) {
        result = 1;
        g_variant_unref(reply);
      }
    }
    // Made before state_ is published, so a constructor that saw the outcome also sees the loop
    // its destructor has to quit.
    loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard lock(mutex_);
      state_ = result;
    }
    ready_.notify_all();
    if (result == 1) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (node != nullptr) g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string name_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::string status_;
  std::string unique_name_;
  bool answers_;
  // 0 while serve() is still setting up, 1 once the bus has replied to the name request, 2 when
  // the connection, the introspection or the request failed.
  int state_ = 0;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

using LinuxMedia = testing::PrivateSessionBusTest;

MediaPlayersFactory mpris(std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
  return [timeout] { return platform::open_mpris_media_players(timeout); };
}

TEST_F(LinuxMedia, PausesPlayingPlayersAndResumesOnlyThose) {
  TestPlayer music("org.mpris.MediaPlayer2.torvel_test_music", "Playing");
  TestPlayer video("org.mpris.MediaPlayer2.torvel_test_video", "Paused");
  ASSERT_TRUE(music.ok() && video.ok());

  MediaWorkerState state;
  run_media_request(MediaControlRequest::Pause, state, mpris());
  EXPECT_EQ(music.status(), "Paused");
  EXPECT_EQ(video.status(), "Paused");
  // Only the playing one was paused.
  auto paused = [&](TestPlayer& player) {
    return std::count(state.paused.begin(), state.paused.end(), player.unique_name());
  };
  EXPECT_EQ(paused(music), 1);
  EXPECT_EQ(paused(video), 0);
  run_media_request(MediaControlRequest::Resume, state, mpris());
  EXPECT_EQ(music.status(), "Playing");
  EXPECT_EQ(video.status(), "Paused");  // the user paused it: left paused
}

TEST_F(LinuxMedia, APlayerTheUserStoppedMeanwhileIsNotStarted) {
  TestPlayer music("org.mpris.MediaPlayer2.torvel_test_stopped", "Playing");
  ASSERT_TRUE(music.ok());
  MediaWorkerState state;
  run_media_request(MediaControlRequest::Pause, state, mpris());
  // The player is still in state.paused, so Resume has to look at its present status and must not
  // go by the list alone.
  music.set_status("Stopped");
  run_media_request(MediaControlRequest::Resume, state, mpris());
  EXPECT_EQ(music.status(), "Stopped");
}

TEST_F(LinuxMedia, APlayerThatNeverAnswersDoesNotHangTheWorker) {
  TestPlayer silent("org.mpris.MediaPlayer2.torvel_test_silent", "Playing", false);
  ASSERT_TRUE(silent.ok());
  MediaWorkerState state;
  const auto begin = std::chrono::steady_clock::now();
  run_media_request(MediaControlRequest::Pause, state, mpris(std::chrono::milliseconds(300)));
  // The bound is far above the 300 ms limit to allow for a slow machine, yet well below GDBus's
  // default of about 25 seconds, so a time-out that was not passed on would show here.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  // No answer: not counted as paused.
  EXPECT_TRUE(state.paused.empty());
}

}  // namespace
}  // namespace torvel::dictation
