/*
 * Holds the process's one connection to the accessibility bus and remembers, for the programs on
 * it, which process each belongs to and which object last gained the focus. A detached events
 * thread finds the bus address, connects, subscribes to focus and name-owner signals and writes
 * what they say into one State guarded by a mutex. Readers on other threads take the connection
 * from bus_connection, which starts an attempt or waits for one, then make their own calls on it
 * and fill the same process cache. The lock is not held across a bus call, because the events
 * thread needs it to record signals and to settle an attempt.
 */
#include "platform/linux/atspi_bus.h"

#include <X11/Xatom.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/log.h"
#include "core/thread.h"
#include "platform/linux/atspi_answers.h"
#include "platform/linux/bounded_dbus_stream.h"
#include "platform/linux/dbus_connect.h"
#include "platform/linux/x11_display.h"

namespace torvel::platform::atspi {
namespace {

using namespace std::chrono_literals;

constexpr const char* kEventsThreadName = "Torvel.A11y.Events";
constexpr const char* kFocusEvent = "object:state-changed:focused";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";
// How long reaching the bus may take before it counts as absent, and how soon a bus found absent
// is looked for again (by the next read after that, never on a timer).
constexpr auto kReachLimit = 5s;
constexpr auto kAbsentRetry = 2s;

// Idle means no attempt is under way, so the next read starts one. Connecting covers both a queued
// and a running attempt, and it is the only state bus_connection waits in. settle() ends an
// attempt as Connected or Absent, and on_closed goes back to Idle.
enum class Reach { Idle, Connecting, Connected, Absent };

// `order` is taken from State::order, one counter for all programs, so focus gained in two
// different programs can be compared: the higher number is the later one.
struct Focus {
  ObjectRef object;
  std::uint64_t order = 0;
};

// Shared by the events thread and the readers. Everything in it is read and written under `mutex`;
// `changed` is notified whenever `reach` leaves Connecting through settle(), and when the
// connection closes.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  Reach reach = Reach::Idle;
  Connection connection;
  // Set only when `reach` becomes Absent, and read only in that state.
  Clock::time_point absent_since;
  GMainContext* context = nullptr;  // the events thread's, for the whole process
  // Keyed by unique bus name, like the map below. Both are emptied when the connection is lost,
  // because another bus may give the same name to a different program.
  std::map<std::string, std::uint32_t> process_by_name;
  std::map<std::string, Focus> focus_by_name;
  // Only grows, even across connections, so a later focus outranks an earlier one.
  std::uint64_t order = 0;
  // Kept across connections: a program left on a bus that was started again is not on the new
  // one, and is not "not on the bus" for that.
  SeenProcesses seen;
};

// Called with the lock held.
void remember_process(State& s, const std::string& bus_name, std::uint32_t pid) {
  s.process_by_name[bus_name] = pid;
  s.seen.note(pid);
}

State& state() {
  // Never deleted: the detached events thread may still use it while static objects are destroyed
  // at exit.
  static auto* value = new State();
  return *value;
}

// Makes a Connection with a reference of its own, so the caller's pointer stays the caller's to
// release. Null gives an empty Connection.
Connection ref(GDBusConnection* connection) {
  return Connection(connection != nullptr ? G_DBUS_CONNECTION(g_object_ref(connection)) : nullptr);
}

// Asks the bus itself, not the program, so a program that hangs can still be matched to its
// process. The arguments are a floating variant that the send consumes, so each call needs a fresh
// one from here.
Call process_call(const std::string& bus_name) {
  return Call{ObjectRef{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
              "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)"};
}

// ---- On the events thread -------------------------------------------------------------------

std::optional<std::string> address_from_session_bus() {
  GDBusConnection* session = dbus::connect_bus(G_BUS_TYPE_SESSION);
  if (session == nullptr) return std::nullopt;
  GError* error = nullptr;
  // The launcher may be started on demand, as every accessibility client does.
  GVariant* reply = g_dbus_connection_call_sync(
      session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(std::chrono::milliseconds(kReachLimit).count()), nullptr, &error);
  g_clear_error(&error);
  // The session connection is needed for this one question only and is closed whether or not it
  // was answered. The reply is a separate object and stays valid after it.
  g_dbus_connection_close_sync(session, nullptr, nullptr);
  g_object_unref(session);
  if (reply == nullptr) return std::nullopt;
  const gchar* address = nullptr;
  // `&s` borrows the text from the reply, so it is copied into `found` before the reply is
  // released.
  g_variant_get(reply, "(&s)", &address);
  std::optional<std::string> found;
  if (address != nullptr && *address != '\0') found = address;
  g_variant_unref(reply);
  return found;
}

std::optional<std::string> address_from_root_window() {
  if (!x11::x_display_configured()) return std::nullopt;
  auto display = x11::open_x_display();
  if (!display) return std::nullopt;
  Display* d = display->get();
  const Atom property = x11::intern_atom(d, "AT_SPI_BUS", true);
  if (property == None) return std::nullopt;
  x11::XErrorTrap trap(d);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> found;
  // The length is counted in 32-bit units, so at most 1024 * 4 = 4096 bytes are read. A property
  // of another type still returns Success, but with a count of 0, which the checks below turn into
  // no address.
  if (XGetWindowProperty(d, display->root(), property, 0, 1024, False, XA_STRING, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && format == 8 && count > 0) {
    found = std::string(reinterpret_cast<const char*>(data), count);
  }
  // Xlib may allocate the buffer even when the value is empty or of the wrong format, so it is
  // freed whatever the checks said.
  if (data != nullptr) XFree(data);
  return found;
}

// The environment variable wins, then the session bus, then the property on the X root window. A
// variable that is set but empty counts as not set.
std::optional<std::string> find_address() {
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address) {
    return std::string(address);
  }
  if (auto address = address_from_session_bus()) return address;
  return address_from_root_window();
}

// Publishes the outcome of an attempt and wakes the readers waiting in bus_connection. It takes
// the lock itself, so it must not be called with the lock held.
void settle(Reach reach, GDBusConnection* connection) {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.reach = reach;
    s.connection = ref(connection);
    // The first connection becomes number 1. On the events thread the signals of a new connection
    // are dispatched only after on_connected returns, so the processes they lead to are noted
    // under the new number.
    if (reach == Reach::Connected) s.seen.connected_again();
    if (reach == Reach::Absent) s.absent_since = Clock::now();
  }
  s.changed.notify_all();
}

// Ends the question sent by on_focus_changed. `data` is the copy of the sender's name made there,
// and it is freed here on every path. A failed reply leaves the process unknown, and a later read
// asks again through processes_of.
void on_process_found(GObject* source, GAsyncResult* result, gpointer data) {
  std::string name(static_cast<char*>(data));
  g_free(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr) return;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  remember_process(s, name, pid);
}

void on_focus_changed(GDBusConnection* connection, const gchar* sender, const gchar* path,
                      const gchar*, const gchar*, GVariant* parameters, gpointer) {
  // The body's last member is the sender's properties in newer bridges, the application's
  // object in older ones (Qt 5): only the first two members are read.
  if (sender == nullptr || path == nullptr ||
      !(g_variant_is_of_type(parameters, G_VARIANT_TYPE("(siiva{sv})")) ||
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(siiv(so))")))) {
    return;
  }
  const gchar* minor = nullptr;
  gint32 gained = 0;
  g_variant_get_child(parameters, 0, "&s", &minor);
  g_variant_get_child(parameters, 1, "i", &gained);
  // Losing the focus (0) is ignored, so the object that last gained it stays on record until
  // another in the same program gains it or the program leaves.
  if (minor == nullptr || std::string_view(minor) != "focused" || gained != 1) return;
  auto& s = state();
  bool known = false;
  {
    std::lock_guard lock(s.mutex);
    // One entry for each program, the newest replacing the last. If one program's event gets order
    // 4 and another's gets 5, last_focus_of prefers the second when both belong to the window's
    // process.
    s.focus_by_name[sender] = Focus{ObjectRef{sender, path}, ++s.order};
    known = s.process_by_name.contains(sender);
  }
  // Its process is asked for at once, so a read soon after finds it known.
  if (!known) {
    // Sent without waiting, and after the lock is released. The sender's name is copied for the
    // callback because the signal's own string does not outlive this handler.
    Call asked = process_call(sender);
    g_dbus_connection_call(connection, asked.object.bus_name.c_str(), asked.object.path.c_str(),
                           asked.interface, asked.method, asked.arguments,
                           G_VARIANT_TYPE(asked.reply_type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                           on_process_found, g_strdup(sender));
  }
}

void on_name_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer) {
  const gchar* name = nullptr;
  const gchar* old_owner = nullptr;
  const gchar* new_owner = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  // Only a unique name (it starts with ':') that has lost its owner means a program left the bus.
  // For example, ":1.42" going from owner ":1.42" to "" drops its entries, while a well-known name
  // changing hands is ignored.
  if (name == nullptr || name[0] != ':' || (new_owner != nullptr && *new_owner != '\0')) return;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.process_by_name.erase(name);
  s.focus_by_name.erase(name);
}

// Does not reconnect by itself: Idle makes the next bus_connection call queue an attempt. `seen`
// and `order` are left alone, so processes from this connection can still be recognised after the
// next one is made.
void on_closed(GDBusConnection*, gboolean, GError*, gpointer) {
  log_diagnostic_info("accessibility bus connection closed");
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.reach = Reach::Idle;
    s.connection.reset();
    s.process_by_name.clear();
    s.focus_by_name.clear();
  }
  s.changed.notify_all();
}

void on_event_registered(GObject* source, GAsyncResult* result, gpointer data) {
  // Non-null data marks the second try, made with the event name alone. It keeps the fallback to a
  // single round: if the short form is refused too, the failure is logged and nothing more is
  // sent.
  const bool short_form = data != nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  const bool older_registry = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS) ||
                              g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
  log_diagnostic_info(std::string("accessibility focus event registration failed error=") +
                      (error != nullptr ? error->message : "unknown"));
  g_clear_error(&error);
  // Registries before the one that takes the listener's properties take the event alone.
  if (older_registry && !short_form) {
    g_dbus_connection_call(G_DBUS_CONNECTION(source), kRegistry, "/org/a11y/atspi/registry",
                           "org.a11y.atspi.Registry", "RegisterEvent",
                           g_variant_new("(s)", kFocusEvent), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                           nullptr, on_event_registered, GINT_TO_POINTER(1));
  }
}

// Programs send focus events only once a listener for them is registered.
void listen(GDBusConnection* connection) {
  // Must run on the events thread: GDBus delivers these signals to the context that is the
  // thread's default when they are subscribed. The subscriptions come before RegisterEvent, so no
  // event sent because of the registration is missed.
  g_signal_connect(connection, "closed", G_CALLBACK(on_closed), nullptr);
  g_dbus_connection_signal_subscribe(connection, nullptr, "org.a11y.atspi.Event.Object",
                                     "StateChanged", nullptr, "focused", G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_focus_changed, nullptr, nullptr);
  g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                     "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_name_owner_changed, nullptr,
                                     nullptr);
  // The empty list of properties. g_variant_new consumes the builder, so it needs no clearing
  // afterwards.
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("as"));
  g_dbus_connection_call(connection, kRegistry, "/org/a11y/atspi/registry",
                         "org.a11y.atspi.Registry", "RegisterEvent",
                         g_variant_new("(sass)", kFocusEvent, &properties, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_event_registered, nullptr);
}

// What one attempt must release when it ends. connect_now allocates it and on_connected, which
// runs on success, failure and cancellation alike, frees it.
struct Connecting {
  GCancellable* cancellable;
  GSource* limit;
};

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  auto* attempt = static_cast<Connecting*>(data);
  // The timer's callback holds a bare pointer to the cancellable, so the timer is destroyed before
  // the cancellable is released. If it has already fired, destroying it again is harmless, since
  // the attempt still holds a reference.
  g_source_destroy(attempt->limit);
  g_source_unref(attempt->limit);
  g_object_unref(attempt->cancellable);
  delete attempt;
  GError* error = nullptr;
  GDBusConnection* connection = dbus::bounded_connection_finish(result, &error);
  if (connection == nullptr) {
    log_diagnostic_info(std::string("accessibility bus not reached error=") +
                        (error != nullptr ? error->message : "unknown"));
    g_clear_error(&error);
    settle(Reach::Absent, nullptr);
    return;
  }
  // GDBus can end the whole process when a connection set to exit on close is lost. Here a lost
  // bus must only lead to on_closed.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  listen(connection);
  log_diagnostic_info("accessibility bus connected");
  // Settled last, so a reader that gets the connection finds it already listening. settle() keeps
  // a reference of its own, which is why this one is dropped next.
  settle(Reach::Connected, connection);
  g_object_unref(connection);
}

// Runs once for each request queued by begin_connecting. Either it settles as Absent here, when
// there is no address, or on_connected settles the attempt later.
gboolean connect_now(gpointer) {
  auto address = find_address();
  if (!address) {
    log_diagnostic_info("accessibility bus not found");
    settle(Reach::Absent, nullptr);
    return G_SOURCE_REMOVE;
  }
  auto* attempt = new Connecting{g_cancellable_new(), nullptr};
  // The 5 seconds start here, after the address lookup, whose GetAddress call has 5 seconds of its
  // own. When they run out the attempt is cancelled and ends in on_connected as an ordinary
  // failure, so readers are woken as Absent.
  attempt->limit =
      g_timeout_source_new(static_cast<guint>(std::chrono::milliseconds(kReachLimit).count()));
  g_source_set_callback(
      attempt->limit,
      +[](gpointer cancellable) -> gboolean {
        g_cancellable_cancel(G_CANCELLABLE(cancellable));
        return G_SOURCE_REMOVE;
      },
      attempt->cancellable, nullptr);
  g_source_attach(attempt->limit, g_main_context_get_thread_default());
  // Every program on the bus may answer anything: its messages are bounded before they are read.
  dbus::bounded_connection_new(*address, attempt->cancellable, on_connected, attempt);
  return G_SOURCE_REMOVE;
}

// Called with the lock held: asks the events thread to reach the bus. Always queued, never run
// here: the attempt takes the lock itself.
void begin_connecting(State& s) {
  // Set before anything is queued, so other callers wait for this attempt instead of queueing a
  // second one.
  s.reach = Reach::Connecting;
  // The events thread is not up yet. run_events queues the attempt itself once it has a context.
  if (s.context == nullptr) return;
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, connect_now, nullptr, nullptr);
  g_source_attach(source, s.context);
  g_source_unref(source);
}

void run_events() {
  GMainContext* context = g_main_context_new();
  // Makes this the context on which GDBus delivers the replies and signals of everything started
  // from this thread.
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    // The context is published and the first attempt queued under one lock, so a caller that asked
    // too early is served here and no caller can slip a second attempt in between.
    s.context = context;
    begin_connecting(s);
  }
  g_main_loop_run(loop);  // for the life of the process
}

// ---- On callers' threads --------------------------------------------------------------------

std::optional<std::uint32_t> cached_process(const std::string& bus_name) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto found = s.process_by_name.find(bus_name);
  if (found == s.process_by_name.end()) return std::nullopt;
  return found->second;
}

// The processes of these programs, asked together for those not known yet: 0 for a program that
// has left the bus, nothing for one that did not answer in time.
std::vector<std::optional<std::uint32_t>> processes_of(GDBusConnection* connection,
                                                       const std::vector<std::string>& names,
                                                       Clock::time_point deadline) {
  std::vector<std::optional<std::uint32_t>> pids(names.size());
  std::vector<Call> asks;
  // Maps each question back to its place in `names`. With three names and the second one cached,
  // two calls are sent and `asked` is {0, 2}, so the second answer fills pids[2].
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto pid = cached_process(names[i])) {
      pids[i] = *pid;
    } else {
      asks.push_back(process_call(names[i]));
      asked.push_back(i);
    }
  }
  auto answers = call_all(connection, std::move(asks), deadline, nullptr);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (std::size_t k = 0; k < answers.size(); ++k) {
    if (!answers[k]) {
      // The bus no longer knows the name, which is a definite answer, so it becomes 0. Other
      // failures leave the entry empty, which applications_of_process treats as not knowing.
      if (answers[k].error().message == kGone) pids[asked[k]] = 0;
      continue;
    }
    guint32 pid = 0;
    g_variant_get(answers[k]->get(), "(u)", &pid);
    pids[asked[k]] = pid;
    remember_process(s, names[asked[k]], pid);
  }
  return pids;
}

}  // namespace

void start_bus_client() {
  static std::once_flag started;
  std::call_once(started, [] {
    auto thread = spawn_named_thread(kEventsThreadName, run_events);
    if (!thread) {
      log_diagnostic_info("accessibility events thread spawn failed error=" +
                          thread.error().message);
      settle(Reach::Absent, nullptr);
      return;
    }
    thread->detach();
  });
}

// The returned Connection has its own reference, so a caller can finish its calls on it even if
// on_closed drops the shared one meanwhile.
Result<Connection> bus_connection(Clock::time_point deadline) {
  start_bus_client();
  auto& s = state();
  std::unique_lock lock(s.mutex);
  // A connection can already be closed while on_closed is still waiting its turn on the events
  // thread, so the flag alone is not enough.
  if (s.reach == Reach::Connected &&
      (!s.connection || g_dbus_connection_is_closed(s.connection.get()))) {
    s.connection.reset();
    s.process_by_name.clear();
    s.focus_by_name.clear();
    begin_connecting(s);
  }
  if (s.reach == Reach::Idle) begin_connecting(s);
  // With the bus found absent at 0 s, a read at 1.5 s only fails. One at 2.5 s fails as well but
  // starts an attempt, and a read that comes while it runs waits for it.
  if (s.reach == Reach::Absent) {
    // Looked for again in the background; this read does not wait for it.
    if (Clock::now() - s.absent_since >= kAbsentRetry) begin_connecting(s);
    return fail(kUnavailable);
  }
  // Waiting releases the lock, which settle() needs to end the attempt. The condition is checked
  // again after each wake-up, so a spurious one does not end the wait.
  s.changed.wait_until(lock, deadline, [&] { return s.reach != Reach::Connecting; });
  switch (s.reach) {
    case Reach::Connected:
      return ref(s.connection.get());
    case Reach::Connecting:
      return fail(Error{kTimedOut, ErrorKind::Timeout});
    // Absent, or Idle when a connection was made and closed again before this thread woke up.
    default:
      return fail(kUnavailable);
  }
}

Result<std::uint32_t> process_of(GDBusConnection* connection, const std::string& bus_name,
                                 Clock::time_point deadline) {
  // The lock is free during the call below, so two readers may ask about the same name at once;
  // both store the same answer.
  if (auto pid = cached_process(bus_name)) return *pid;
  auto answer = call(connection, process_call(bus_name), deadline, nullptr);
  if (!answer) return fail(answer.error());
  guint32 pid = 0;
  g_variant_get(answer->get(), "(u)", &pid);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  remember_process(s, bus_name, pid);
  return pid;
}

std::optional<ObjectRef> last_focus_of(GDBusConnection* connection, std::uint32_t process_id,
                                       Clock::time_point deadline) {
  // Copied out under the lock, because processes_of takes the same non-recursive mutex and may
  // wait on the bus. `names` and `focus` share their indexes, and so do the pids that come back.
  std::vector<std::string> names;
  std::vector<Focus> focus;
  {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& [name, seen] : s.focus_by_name) {
      names.push_back(name);
      focus.push_back(seen);
    }
  }
  const auto pids = processes_of(connection, names, deadline);
  const Focus* newest = nullptr;
  for (std::size_t i = 0; i < focus.size(); ++i) {
    // A program whose process is not known is passed over, even if its focus is the newest.
    if (pids[i] && belongs_to_process(*pids[i], process_id) &&
        (newest == nullptr || focus[i].order > newest->order)) {
      newest = &focus[i];
    }
  }
  if (newest == nullptr) return std::nullopt;
  return newest->object;
}

void note_focus(const ObjectRef& object) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Takes a new number, so it outranks every focus noted so far, and the next focus event outranks
  // it in turn.
  s.focus_by_name[object.bus_name] = Focus{object, ++s.order};
}

Result<std::vector<ObjectRef>> applications_of(GDBusConnection* connection,
                                               std::uint32_t process_id,
                                               Clock::time_point deadline) {
  Call children{ObjectRef{kRegistry, "/org/a11y/atspi/accessible/root"},
                "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))"};
  // The registry may be started by this call. Calls that leave this unset go out with the
  // no-auto-start flag.
  children.auto_start = true;
  auto answer = call(connection, std::move(children), deadline, nullptr);
  if (!answer) return fail(answer.error());
  std::vector<ObjectRef> apps;
  GVariantIter* iter = nullptr;
  g_variant_get(answer->get(), "(a(so))", &iter);
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  // The strings are borrowed from the reply and hold only for this step, so ObjectRef copies them.
  while (g_variant_iter_loop(iter, "(&s&o)", &name, &path)) {
    apps.push_back(ObjectRef{name, path});
  }
  g_variant_iter_free(iter);
  std::vector<std::string> names;
  for (const auto& app : apps)
    names.push_back(app.bus_name);
  // `apps` may be moved in the same expression because processes_of works from `names`, a copy
  // made before.
  return applications_of_process(std::move(apps), processes_of(connection, names, deadline),
                                 process_id, parent_process);
}

bool seen_only_on_earlier_connection(std::uint32_t process_id) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.seen.only_on_earlier_connection(process_id);
}

// For process 500, reported processes {nothing, 500} give the second program, and {nothing, 700},
// with 700 unrelated, fails as a time-out. {700, 800}, both unrelated, give an empty list, which
// is a success and means the process is not on the bus.
Result<std::vector<ObjectRef>> applications_of_process(
    std::vector<ObjectRef> apps, const std::vector<std::optional<std::uint32_t>>& processes,
    std::uint32_t process_id,
    const std::function<std::optional<std::uint32_t>(std::uint32_t)>& parent_of) {
  std::vector<ObjectRef> mine;
  bool unanswered = false;
  for (std::size_t i = 0; i < apps.size() && i < processes.size(); ++i) {
    if (!processes[i]) {
      unanswered = true;
    } else if (belongs_to_process(*processes[i], process_id, parent_of)) {
      mine.push_back(std::move(apps[i]));
    }
  }
  // A program that did not say its process may be this one: not knowing is no answer, not a
  // program off the bus.
  if (mine.empty() && unanswered) return fail(Error{kTimedOut, ErrorKind::Timeout});
  return mine;
}

}  // namespace torvel::platform::atspi
