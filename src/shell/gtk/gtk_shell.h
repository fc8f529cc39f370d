#pragma once

// GTK 3 + WebKit2GTK implementation of the framework. Everything here runs on the main thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <thread>

#include "platform/notifier.h"
#include "platform/opener.h"
#include "platform/tray_host.h"
#include "shell/builder.h"
#include "shell/gtk/fresh_page_painter.h"
#include "shell/window_shape.h"

namespace torvel::shell::gtk {

class GtkShellApp;

class GtkWebWindow final : public Window {
 public:
  // `related`, when given, is a view whose web process this one shares.
  GtkWebWindow(GtkShellApp& app, const WindowConfig& config, WebKitWebContext* context,
               WebKitWebView* related);
  ~GtkWebWindow() override;

  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> set_min_size(Size size) override;
  Result<void> set_size(Size size) override;
  Result<void> set_position(Position position) override;
  Result<bool> is_visible() override;
  Result<void> minimize() override;
  Result<void> set_maximized(bool maximized) override;
  Result<bool> is_maximized() override;
  Result<Size> inner_size() override;
  Result<Position> outer_position() override;
  Result<double> scale_factor() override;
  Result<Size> outer_size() override;
  Result<void> close() override;
  Result<void> start_dragging() override;
  Result<void> set_ignore_cursor_events(bool ignore) override;
  Result<void> raise_above() override;
  Result<Monitor> current_monitor() override;
  Result<void> realize() override;
  void emit(const std::string& event, const std::string& payload_json) override;

  void load_page(const std::string& page);
  void evaluate(const std::string& script);
  // The outline the page draws in a transparent window (none: the whole window). Without a
  // compositor the window is cut to it, so its see-through parts never show black.
  // `laid_out_at`: the view's size when the page laid the outline out, when it says it.
  void set_shape(std::optional<std::vector<ShapeBand>> shape,
                 std::optional<Size> laid_out_at = std::nullopt);
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static void on_loading_changed(WebKitWebView*, GParamSpec*, gpointer self);
  static gboolean on_load_dropped(gpointer self);
  // Counts a load begun again after a loss; false once they come too quickly in a row.
  bool may_load_again();
  static void on_composited_changed(GdkScreen*, gpointer self);
  static void on_realize_clear(GtkWidget* widget, gpointer);
  static gboolean on_draw_clear(GtkWidget* widget, cairo_t* cr, gpointer);
  static gboolean on_draw_held(GtkWidget* widget, cairo_t* cr, gpointer self);
  static gboolean on_warm_done(gpointer self);
  static void on_warm_load(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  void begin_warm_up();
  // Ends the showing out of sight: hides the window again, or keeps it shown when asked to show,
  // and puts it where the program last placed it.
  void end_warm_up(bool shown);
  void move_to(Position position);
  // A window that stays mapped is hidden by concealing it and shown by revealing it.
  void reveal();
  void conceal();
  void move_out_of_sight();
  // Makes every pixel of the window see-through at once, past GDK, whose own drawing would come
  // only at its next frame, when the window may be cut to nothing and take no drawing.
  void clear_pixels();
  // A window that stays mapped changes what shows of it (its size, place, outline and whether it
  // shows at all) only together with a picture of its page in the new state at the new size: the
  // change waits in `staged_` meanwhile, and the window goes on showing its last picture at its
  // old size and place. `commit` puts the staged change on screen once such a picture is there.
  void stage();
  void commit(bool forced);
  // Drops a staged change: the window is hidden.
  void unstage();
  static gboolean on_stage_timeout(gpointer self);
  // Sets the window's drawn and input regions from the outline, click-through and compositing.
  void apply_shape();
  // Whether the window's see-through pixels show what lies below it: a compositor lays it on
  // screen, and its visual has them.
  bool shows_see_through() const;
  void watch_compositing();
  void match_visual_to_desktop();
  // Sets the window's drawn region on the X server alone (none: the whole window).
  void cut_directly(const cairo_region_t* drawn);
  // Whether showing waits for the page: see map_after_load_.
  bool waits_for_page() const { return map_after_load_ && !page_loaded_; }

  enum class PendingMap { Nothing, Show, Present };

  GtkShellApp& app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::function<void(std::string_view, std::string_view)> on_page_load_;
  Size last_size_{};
  Position last_position_{};
  bool maximized_ = false;
  bool minimized_ = false;
  bool destroying_ = false;
  bool ignore_cursor_ = false;
  std::optional<std::vector<ShapeBand>> shape_;
  // The page reported an outline laid out at a size the window is leaving: its outline at the
  // window's new size is still to come, and no change goes on screen without it.
  bool outline_awaited_ = false;
  GdkScreen* screen_ = nullptr;  // told of compositing changes
  // A see-through window draws without acceleration, and WebKit's shared web process crashes
  // (taking every page of the program with it) when such a window is mapped while its page is
  // still loading: it is shown once the page has loaded, as asked meanwhile.
  bool map_after_load_ = false;
  bool page_loaded_ = false;
  // The pages share one web process: when it ends, every page is loaded again, unless it keeps
  // ending right after each load (`quick_reloads_` in a row, each within a short time). So is a
  // load that WebKit drops.
  std::chrono::steady_clock::time_point last_reload_{};
  int quick_reloads_ = 0;
  // WebKit may end a web process that is still starting (as on a busy machine) and drop the
  // loads begun in it without a word: no failure, no ended process, the view merely stops
  // loading and the page never loads. A load that stops without finishing or failing is begun
  // again.
  std::string page_uri_;
  bool load_going_ = false;    // asked for, and neither finished nor failed yet
  bool loss_counted_ = false;  // the ended process's reload counted, and no load started since
  guint drop_check_ = 0;
  PendingMap pending_map_ = PendingMap::Nothing;
  // Hidden by being cut to nothing out of sight rather than unmapped (WindowConfig::stays_mapped);
  // `concealed_` is then the window's hidden state.
  bool stays_mapped_ = false;
  bool concealed_ = true;
  // A see-through window shows its page drawn afresh (see FreshPagePainter).
  std::unique_ptr<FreshPagePainter> painter_;
  // Shown out of sight for a moment after its page loaded (realize): meanwhile it counts as
  // hidden, and the place the program gives it waits in `placed_`.
  bool warm_pending_ = false;  // waiting for the page to load first
  gulong warm_load_handler_ = 0;
  bool warming_ = false;
  guint warm_timer_ = 0;
  std::optional<Position> placed_;
  // A window that stays mapped: its page's view sits in `layout_`, so it can take the size of the
  // state to come while the window keeps the size it shows (see stage).
  GtkWidget* layout_ = nullptr;
  Size target_size_{};
  std::optional<Size> shown_size_;
  std::optional<Position> shown_position_;
  bool staged_ = false;
  // Shown, but cut to nothing until the first picture of its page is drawn.
  bool awaiting_picture_ = false;
  // WindowConfig::cut_to_picture: the cut of the picture on screen, in the window's units.
  bool cut_to_picture_ = false;
  cairo_region_t* picture_cut_ = nullptr;
  guint stage_timer_ = 0;
};

class GtkShellApp final : public App {
 public:
  GtkShellApp(ShellContext context, std::vector<Plugin> plugins, ShellHandlers handlers);
  ~GtkShellApp() override;

  Window* window(std::string_view label) override;
  Result<Window*> create_window(const WindowConfig& config) override;
  void emit_all(const std::string& event, const std::string& payload_json) override;
  void request_exit(int code) override;
  void run_on_main(std::function<void()> task) override;
  Result<void> create_tray(TrayConfig config) override;
  bool tray_host_present() override { return platform::tray_host_present(); }
  Result<void> popup_menu(std::string_view window_label, std::vector<TrayMenuItem> items,
                          Position at) override;
  const std::optional<IconImage>& default_window_icon() const override {
    return context_.default_window_icon;
  }
  platform::Notifier& notifier() override { return *notifier_; }
  Result<std::vector<Monitor>> monitors() override;
  Result<Position> cursor_position() override;

  std::expected<RunOutcome, BuildError> run();

  // Called by windows.
  void handle_window_event(GtkWebWindow& window, WindowEvent& event);
  void handle_call(GtkWebWindow& window, const std::string& message);
  void handle_external_link(const std::string& uri);
  void window_destroyed(const std::string& label);
  // Ends the loop with a fatal error (reported after the loop by the caller of run).
  void raise_fatal(std::string message,
                   std::source_location location = std::source_location::current());
  // Runs `body`, turning an escaped exception into a fatal error.
  template <typename F>
  void guarded(F&& body) {
    try {
      body();
    } catch (const std::exception& error) {
      raise_fatal(error.what());
    } catch (...) {
      raise_fatal("non-string panic payload");
    }
  }

  const ShellContext& context() const { return context_; }
  platform::Opener& opener() { return *opener_; }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request);
  void start();
  bool handle_event_command(Invocation& call);
  Responder make_responder(const std::string& window_label, const std::string& id_json,
                           const std::string& command);

  ShellContext context_;
  std::vector<Plugin> plugins_;
  ShellHandlers handlers_;
  std::unique_ptr<platform::Notifier> notifier_;
  std::unique_ptr<platform::Opener> opener_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<GtkWebWindow>, std::less<>> windows_;
  GObject* tray_ = nullptr;
  GtkWidget* tray_menu_ = nullptr;
  std::unique_ptr<TrayConfig> tray_config_;
  // The thread that built the application and runs its loop.
  std::thread::id main_thread_ = std::this_thread::get_id();
  bool loop_running_ = false;
  bool exit_requested_ = false;
  int exit_code_ = 0;
  std::optional<FatalError> fatal_;
};

// A GDK monitor with its work area and scale, in the units of window positions.
Monitor monitor_record(GdkMonitor* monitor);

// Framework commands for pages: the calling window's own operations.
bool handle_window_command(GtkShellApp& app, GtkWebWindow& window, Invocation& call);

}  // namespace torvel::shell::gtk
