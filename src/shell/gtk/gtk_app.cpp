/*
 * Runs the program's GTK shell: it opens the windows in one shared WebKit context, serves their
 * pages from the program's own assets, answers the calls those pages make, and keeps the tray icon
 * and popup menus. run_gtk_app prepares the environment and GTK before it builds the app; run()
 * then sets up the plugins, queues start() for the windows and stays in the main loop until
 * request_exit or raise_fatal ends it. A page's message passes through handle_call to one group of
 * handlers, and the answer returns through a responder that finds the window again by its label.
 * Events, answers and exit requests may come from other threads and reach the main one through
 * run_on_main.
 */
#include <glib-unix.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libsoup/soup.h>

#include <csignal>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/sync_annotations.h"
#include "platform/user_dirs.h"
#include "shell/bridge.h"
#include "shell/gtk/caret_blink.h"
#include "shell/gtk/gtk_shell.h"

namespace torvel::shell::gtk {
namespace {

constexpr double kMemoryPollSeconds = 300.0;

// JavaScriptCore marks in parallel with one helper thread per CPU, started for a collection and
// ended again after it. The pages' heaps are small: the helpers gain nothing there, and at rest,
// when the main page's refresh timer leads to a collection, they wake every core of the machine.
// Set before GTK and WebKit start, so that the web processes inherit it; a value the user set is
// kept.
void mark_with_one_thread() {
  g_setenv("JSC_numberOfGCMarkers", "1", FALSE);
}

}  // namespace

// The notifier takes its name from the member context_, not from the parameter, which has been
// moved from by then, so context_ has to be initialized before notifier_. The web context is built
// here because create_window hands it to each window. It also keeps `this` as the data of the
// scheme callback, so the app must live as long as requests can arrive.
GtkShellApp::GtkShellApp(ShellContext context, std::vector<Plugin> plugins, ShellHandlers handlers)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      handlers_(std::move(handlers)),
      notifier_(platform::make_linux_notifier(context_.product_name)),
      opener_(platform::make_linux_opener()) {
  // WebKit measures the web process's memory by reading its whole /proc smaps, every 30 s by
  // default: the largest share of the program's CPU while it sits in the tray. The pages are
  // small and their own, far under the memory limit, so a look every five minutes is enough.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  // The pressure settings can be given only while the context is constructed, hence g_object_new
  // with a property. The context keeps its own copy, so ours is freed right after.
  web_context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_register_uri_scheme(web_context_, std::string(kScheme).c_str(),
                                         &GtkShellApp::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kScheme).c_str());
}

GtkShellApp::~GtkShellApp() {
  // Shared state first: its threads (the desktop runtime's, the shortcut service's) stop while
  // the windows they draw into still exist.
  state().clear();
  // The windows go while the web context they were created with still exists; its reference is
  // dropped last.
  windows_.clear();
  if (tray_ != nullptr) g_object_unref(tray_);
  if (tray_menu_ != nullptr) gtk_widget_destroy(tray_menu_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

// The pointer is borrowed from windows_: it is good only until the window is destroyed, so code
// that runs later should keep the label and ask again. An unknown label gives null.
Window* GtkShellApp::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Labels are the keys of windows_ and must be unique and not empty; both are checked before
// anything is built, so a refused call leaves no trace. The returned pointer stays owned by the
// map.
Result<Window*> GtkShellApp::create_window(const WindowConfig& config) {
  if (config.label.empty()) return fail("A window needs a label.", ErrorKind::InvalidInput);
  if (windows_.contains(config.label)) {
    return fail(fmt::format("a window with label `{}` already exists", config.label),
                ErrorKind::InvalidInput);
  }
  // Every page shares the web process of a window that is open already: one process for all of
  // the program's pages instead of one each. Each page keeps its own content manager, bridge
  // handler and settings.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.begin()->second->view();
  auto window = std::make_unique<GtkWebWindow>(*this, config, web_context_, related);
  GtkWebWindow* raw = window.get();
  // The window is in the map before the plugins hear of it, so window() already finds it from
  // their hooks, and the page is loaded only after them, so that they can prepare the window
  // first.
  windows_.emplace(config.label, std::move(window));
  for (auto& plugin : plugins_) {
    if (plugin.on_window_created) plugin.on_window_created(*this, *raw, config);
  }
  raw->load_page(config.page);
  // A window configured as hidden is not focused either, whatever `focused` says.
  if (config.visible) {
    (void)raw->show();
    if (config.focused) (void)raw->set_focus();
  }
  return raw;
}

// The strings are copied into the task because, called from another thread, this returns before
// the windows have been told.
void GtkShellApp::emit_all(const std::string& event, const std::string& payload_json) {
  run_on_main([this, event, payload_json] {
    for (auto& [label, window] : windows_)
      window->emit(event, payload_json);
  });
}

// The first request decides the code: after request_exit(3), a later request_exit(0) changes
// nothing and the program ends with 3. Before the loop runs there is nothing to quit, so only the
// flag is set, and run() then skips the loop.
void GtkShellApp::request_exit(int code) {
  run_on_main([this, code] {
    if (exit_requested_) return;
    exit_requested_ = true;
    exit_code_ = code;
    if (loop_running_) gtk_main_quit();
  });
}

// On the main thread the task has finished when this returns; from another thread it has only been
// queued. Tasks queued by one thread run in their order, but a direct call on the main thread can
// overtake those still waiting.
void GtkShellApp::run_on_main(std::function<void()> task) {
  if (std::this_thread::get_id() == main_thread_) {
    task();
    return;
  }
  // Always queued from another thread: g_main_context_invoke would run it right there, beside
  // the main thread, whenever no loop holds the main context (before it starts, after it ends).
  auto* boxed = new std::function<void()>(std::move(task));
  mark_handed_off(boxed);
  // The destroy notify frees the box, not the callback: GLib calls it when the source goes away,
  // whether or not the task has run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        mark_received(data);
        auto* fn = static_cast<std::function<void()>*>(data);
        (*fn)();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// There is one tray icon at most. The members are set only after the image has been written, so a
// call that failed leaves nothing behind and can be made again.
Result<void> GtkShellApp::create_tray(TrayConfig config) {
  if (tray_ != nullptr) return fail("The tray icon exists already.", ErrorKind::InvalidInput);
  if (config.icon.rgba.empty()) return fail("The tray icon has no image.", ErrorKind::InvalidInput);
  // The indicator takes its image from a file.
  auto dir = platform::runtime_dir();
  if (!dir) return fail(dir.error());
  const auto icon_path = *dir / (context_.identifier + "-tray.png");
  // The pixbuf borrows the pixels without copying them, so config must not be moved from until the
  // file is saved. Rows follow each other without padding, four bytes a pixel: an icon 32 wide has
  // rows of 128 bytes, and rgba must hold height times that.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(config.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               config.icon.width, config.icon.height,
                                               config.icon.width * 4, nullptr, nullptr);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, icon_path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return fail("Cannot write the tray icon: " + message, ErrorKind::Io);
  }

  tray_config_ = std::make_unique<TrayConfig>(std::move(config));
  tray_menu_ = gtk_menu_new();
  g_object_ref_sink(tray_menu_);
  GtkWidget* first_item = nullptr;
  for (const auto& item : tray_config_->items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    // The widget owns a copy of the id, freed together with it, and the activate handler reads it
    // back under the same key.
    g_object_set_data_full(G_OBJECT(widget), "torvel-item-id", g_strdup(item.id.c_str()), g_free);
    // The plus sign turns the lambda into a plain function pointer, which the cast in G_CALLBACK
    // needs.
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer self) {
                       auto* app = static_cast<GtkShellApp*>(self);
                       const char* id = static_cast<const char*>(
                           g_object_get_data(G_OBJECT(menu_item), "torvel-item-id"));
                       app->guarded([&] {
                         if (app->tray_config_ && app->tray_config_->on_menu_event) {
                           app->tray_config_->on_menu_event(id);
                         }
                       });
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), widget);
    if (first_item == nullptr) first_item = widget;
  }
  gtk_widget_show_all(tray_menu_);

  AppIndicator* indicator = app_indicator_new(context_.identifier.c_str(), icon_path.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, tray_config_->tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(tray_menu_));
  // Indicators have no left click: the middle click activates the first item instead.
  if (first_item != nullptr) app_indicator_set_secondary_activate_target(indicator, first_item);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // Set last: a non-null tray_ is what makes a second create_tray fail, and the reference from
  // app_indicator_new is now the app's to release in the destructor.
  tray_ = G_OBJECT(indicator);
  return {};
}

// GDK gives both areas in application pixels, already divided by the scale, and they are passed on
// like that. A 3840 x 2160 screen at scale 2 is recorded as 1920 x 1080 with a scale of 2.0;
// multiply to get device pixels.
Monitor monitor_record(GdkMonitor* monitor) {
  GdkRectangle area{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);  // _NET_WORKAREA under an EWMH window manager
  return Monitor{{area.x, area.y},
                 {area.width, area.height},
                 gdk_monitor_is_primary(monitor) != FALSE,
                 {work.x, work.y},
                 {work.width, work.height},
                 static_cast<double>(gdk_monitor_get_scale_factor(monitor))};
}

Result<std::vector<Monitor>> GtkShellApp::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("No display is open.");
  std::vector<Monitor> result;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    result.push_back(monitor_record(gdk_display_get_monitor(display, i)));
  }
  return result;
}

// Each step is asked only if the one before gave something, so a missing display, seat or pointer
// all end in the same failure.
Result<Position> GtkShellApp::cursor_position() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return fail("No pointer device.");
  Position position;
  gdk_device_get_position(pointer, nullptr, &position.x, &position.y);
  return position;
}

// Success means that the menu was opened, not that an item was picked: a choice arrives later
// through handlers_.menu_event with the item's id. The cast holds because create_window puts
// nothing but GtkWebWindow into the map.
Result<void> GtkShellApp::popup_menu(std::string_view window_label, std::vector<TrayMenuItem> items,
                                     Position at) {
  auto* window = static_cast<GtkWebWindow*>(this->window(window_label));
  if (window == nullptr || window->widget() == nullptr) {
    return fail(fmt::format("window `{}` not found", window_label), ErrorKind::NotFound);
  }
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_object_set_data_full(G_OBJECT(widget), "torvel-item-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* menu_item, gpointer self) {
                       auto* app = static_cast<GtkShellApp*>(self);
                       const std::string id = static_cast<const char*>(
                           g_object_get_data(G_OBJECT(menu_item), "torvel-item-id"));
                       app->guarded([&] {
                         if (app->handlers_.menu_event) app->handlers_.menu_event(*app, id);
                       });
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  // The menu frees itself once it has been closed.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // Destruction waits for an idle callback because GTK deactivates the menu
                     // before it activates the chosen item: destroyed right here, the item would
                     // be gone before its handler could run.
                     g_idle_add(
                         [](gpointer data) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(data));
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  GdkWindow* gdk_window = gtk_widget_get_window(window->widget());
  if (gdk_window == nullptr) {
    // A menu that was never opened is never deactivated either, so it has to be destroyed by hand.
    gtk_widget_destroy(menu);
    return fail("The window is not shown.", ErrorKind::InvalidInput);
  }
  // The point is relative to the window, not the screen. With the north-west corners of both
  // joined, {40, 25} puts the menu's top left corner 40 to the right and 25 below the window's
  // origin, as far as the screen has room.
  const GdkRectangle point{at.x, at.y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_window, &point, GDK_GRAVITY_NORTH_WEST,
                         GDK_GRAVITY_NORTH_WEST, nullptr);
  return {};
}

// The first error is kept, since later ones are often its consequences; its place reads like
// main.cpp:12:5. Unlike request_exit this does not go through run_on_main, so it must be called on
// the main thread.
void GtkShellApp::raise_fatal(std::string message, std::source_location location) {
  if (!fatal_) {
    fatal_ = FatalError{std::move(message), fmt::format("{}:{}:{}", location.file_name(),
                                                        location.line(), location.column())};
  }
  exit_requested_ = true;
  if (loop_running_) gtk_main_quit();
}

// The plugins see the event before the program's handler, in their order. All get the same object,
// so what one changes in it is seen by the next.
void GtkShellApp::handle_window_event(GtkWebWindow& window, WindowEvent& event) {
  guarded([&] {
    for (auto& plugin : plugins_) {
      if (plugin.on_window_event) plugin.on_window_event(*this, window, event);
    }
    if (handlers_.window_event) handlers_.window_event(*this, window, event);
  });
}

// The label is free at once, while the object itself lives until the idle callback: it may still
// be in the middle of the signal handler that called this. Between the two, window() no longer
// finds it.
void GtkShellApp::window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Released after the signal that reported the destruction has finished.
  auto* released = it->second.release();
  windows_.erase(it);
  g_idle_add(
      [](gpointer data) -> gboolean {
        delete static_cast<GtkWebWindow*>(data);
        return G_SOURCE_REMOVE;
      },
      released);
}

// Addresses that is_openable_url turns down are dropped silently, and a failure to open one is not
// reported to the page.
void GtkShellApp::handle_external_link(const std::string& uri) {
  if (!platform::is_openable_url(uri)) return;
  (void)opener_->open_url(uri);
}

// The responder holds the label, not a window pointer, because the answer may come much later and
// from any thread. The lookup is made inside the task on the main thread, where windows_ can be
// read without a lock.
Responder GtkShellApp::make_responder(const std::string& window_label, const std::string& id_json,
                                      const std::string& command) {
  return Responder(command, [this, window_label, id_json](bool ok, std::string text) {
    run_on_main([this, window_label, id_json, ok, text = std::move(text)] {
      auto it = windows_.find(window_label);
      if (it == windows_.end()) return;  // the window closed before the answer came
      it->second->evaluate(ok ? resolve_script(id_json, text) : reject_script(id_json, text));
    });
  });
}

// A message that cannot be parsed is rejected if its id could still be read; without an id no call
// on the page could be matched to an answer, so it is dropped. A handler that returns true has
// taken over the answer; if none does, the call is rejected here as unknown.
void GtkShellApp::handle_call(GtkWebWindow& window, const std::string& message) {
  auto call = parse_bridge_message(message);
  if (!call) {
    if (call.error().id_json)
      window.evaluate(reject_script(*call.error().id_json, call.error().message));
    return;
  }
  Invocation invocation{call->command, call->args_json, window.label(),
                        make_responder(window.label(), call->id_json, call->command)};
  guarded([&] {
    bool handled = false;
    // The prefix chooses one group, and the groups do not fall back on each other: an unknown
    // plugin:event| command is never offered to the plugins, and an unknown plugin: command never
    // reaches handlers_.invoke.
    if (invocation.command.starts_with("plugin:event|")) {
      handled = handle_event_command(invocation);
    } else if (invocation.command.starts_with("plugin:")) {
      handled = handle_window_command(*this, window, invocation);
      for (auto& plugin : plugins_) {
        // Checked before each plugin, so window commands come first and the first plugin that
        // accepts the call ends the search.
        if (handled) break;
        if (plugin.invoke) handled = plugin.invoke(*this, invocation);
      }
    } else if (handlers_.invoke) {
      handled = handlers_.invoke(*this, invocation);
    }
    if (!handled) invocation.responder.reject(unknown_command_text(invocation.command));
  });
}

// Events that pages send: to every window, or to the window with a given label.
bool GtkShellApp::handle_event_command(Invocation& call) {
  const bool to_one = call.command == "plugin:event|emit_to";
  if (!to_one && call.command != "plugin:event|emit") return false;
  // Parsing without exceptions gives a discarded value for bad JSON. contains() is false for that
  // and for anything but an object, so all of these end in the rejection below.
  const auto args = nlohmann::json::parse(call.args_json, nullptr, false);
  if (!args.contains("event") || !args["event"].is_string() ||
      (to_one && (!args.contains("target") || !args["target"].is_string()))) {
    call.responder.reject("invalid args for command " + call.command);
    return true;
  }
  const std::string event = args["event"].get<std::string>();
  // Windows receive the payload as JSON text: it is written without added spaces, and a missing
  // one becomes null. The replace handler keeps dump from throwing on invalid UTF-8.
  const std::string payload =
      args.contains("payload")
          ? args["payload"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
          : "null";
  if (to_one) {
    // A target that does not exist is no error: nothing is sent, and the call still resolves.
    if (Window* target = window(args["target"].get<std::string>())) target->emit(event, payload);
  } else {
    emit_all(event, payload);
  }
  call.responder.resolve("null");
  return true;
}

void GtkShellApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShellApp*>(self)->serve(request);
}

// Each path must finish the request exactly once, with an error through refuse or with the
// response at the end, or the page would wait for it.
void GtkShellApp::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  auto refuse = [request](const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (uri == nullptr || !is_app_url(uri) || !context_.assets) {
    refuse("not found");
    return;
  }
  // Assets are looked up by the decoded path: /a%20b.css becomes "/a b.css". An empty path, or one
  // with a malformed escape (for which GLib returns null), becomes the root.
  char* decoded = g_uri_unescape_string(raw_path != nullptr && *raw_path ? raw_path : "/", nullptr);
  const std::string path = decoded != nullptr ? decoded : "/";
  g_free(decoded);
  auto answer = context_.assets(path);
  if (!answer) {
    refuse(answer.error().message);
    return;
  }
  // The stream reads these bytes in place and WebKit may still be reading after this method
  // returns, so the string is moved to the heap and tied to the stream's lifetime.
  auto* bytes = new std::string(std::move(answer->bytes));
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()),
                                          [](gpointer) {});  // freed with the stream below
  g_object_set_data_full(G_OBJECT(stream), "torvel-bytes", bytes,
                         [](gpointer data) { delete static_cast<std::string*>(data); });
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  webkit_uri_scheme_response_set_content_type(response, answer->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer->content_type.c_str());
  if (!context_.content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                context_.content_security_policy.c_str());
  }
  // Browsers then go by the declared type alone and refuse scripts and styles served under a wrong
  // one, so the asset's content_type has to be right.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The windows are created in the configured order and before the setup handler, which can
// therefore look them up. The first failure ends the start, and setup is not called.
void GtkShellApp::start() {
  guarded([&] {
    for (const auto& config : context_.windows) {
      auto created = create_window(config);
      if (!created) {
        raise_fatal("failed to create window `" + config.label + "`: " + created.error().message);
        return;
      }
    }
    if (handlers_.setup) {
      auto setup = handlers_.setup(*this);
      if (!setup) raise_fatal("Failed to setup app: " + setup.error().message);
    }
  });
}

// The plugins are set up before any window exists. One that fails, or that answers EndProcess,
// returns from here without the main loop ever starting; EndProcess counts as a normal end with
// code 0.
std::expected<RunOutcome, BuildError> GtkShellApp::run() {
  for (auto& plugin : plugins_) {
    if (!plugin.setup) continue;
    auto started = plugin.setup(*this);
    if (!started) {
      return std::unexpected(BuildError{
          fmt::format("failed to setup plugin {}: {}", plugin.name, started.error().message)});
    }
    if (*started == PluginStart::EndProcess) return RunOutcome{0, std::nullopt};
  }
  // Queued rather than called, so that start() runs inside the loop: loop_running_ is true by
  // then, and a fatal error in it can quit the loop.
  g_idle_add(
      [](gpointer self) -> gboolean {
        static_cast<GtkShellApp*>(self)->start();
        return G_SOURCE_REMOVE;
      },
      this);
  // A session that ends (or a terminal's Ctrl+C) stops the program the orderly way.
  auto on_signal = [](gpointer self) -> gboolean {
    static_cast<GtkShellApp*>(self)->request_exit(0);
    // The source is kept, so that a second signal is handled the same way and g_source_remove
    // below still finds it.
    return G_SOURCE_CONTINUE;
  };
  const guint term_source = g_unix_signal_add(SIGTERM, on_signal, this);
  const guint int_source = g_unix_signal_add(SIGINT, on_signal, this);
  // A plugin may have asked to exit during its setup. That found no loop to quit, so gtk_main must
  // not be entered now: nothing would end it.
  if (!exit_requested_) {
    loop_running_ = true;
    gtk_main();
    loop_running_ = false;
  }
  g_source_remove(term_source);
  g_source_remove(int_source);
  // After a fatal error the plugins' exit hooks are skipped. The outcome is built after the hooks,
  // so a fatal error raised in one of them is still returned.
  if (!fatal_) {
    for (auto& plugin : plugins_) {
      if (plugin.on_exit) guarded([&] { plugin.on_exit(*this); });
    }
  }
  return RunOutcome{exit_code_, fatal_};
}

std::expected<RunOutcome, BuildError> run_gtk_app(ShellContext context, std::vector<Plugin> plugins,
                                                  ShellHandlers handlers) {
  // This has to come first, as gtk_init_check may already start threads and the variable must be
  // in place before any web process is launched. The app is a local, so its windows and web
  // context are gone when this returns.
  mark_with_one_thread();
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(BuildError{"failed to initialize GTK: cannot open the display"});
  }
  install_caret_blink_rest();
  GtkShellApp app(std::move(context), std::move(plugins), std::move(handlers));
  return app.run();
}

}  // namespace torvel::shell::gtk

namespace torvel::shell {

std::expected<RunOutcome, BuildError> run_gtk_app(ShellContext context, std::vector<Plugin> plugins,
                                                  ShellHandlers handlers) {
  return gtk::run_gtk_app(std::move(context), std::move(plugins), std::move(handlers));
}

}  // namespace torvel::shell
