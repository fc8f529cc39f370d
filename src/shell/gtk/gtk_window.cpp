#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "shell/bridge.h"
#include "shell/gtk/gtk_shell.h"

// Xlib's macros clash with names above: kept last.
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>

namespace torvel::shell::gtk {
namespace {

Result<void> no_window() {
  return fail("The window is gone.", ErrorKind::NotFound);
}

// How long a staged change waits for its picture before it goes on screen all the same (a page
// whose web process stalls must not keep the window from ever showing).
constexpr guint kStageLimitMs = 400;

void clear_layout_background(GtkWidget* layout, gpointer) {
  const GdkRGBA none{0, 0, 0, 0};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (GdkWindow* window = gtk_widget_get_window(layout)) {
    gdk_window_set_background_rgba(window, &none);
  }
  if (GdkWindow* bin = gtk_layout_get_bin_window(GTK_LAYOUT(layout))) {
    gdk_window_set_background_rgba(bin, &none);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// A picture uploaded beforehand into a pixmap of the window's kind on the X server, so that it
// reaches the window in one small request right after the window's new size, place and outline.
// Drawn the usual way, the picture would follow them only after its whole upload, and the screen
// (or a compositor) would meanwhile show the old picture at the new place, or the bare window.
class ServerPicture {
 public:
  ServerPicture(GdkWindow* window, cairo_surface_t* picture) {
    if (window == nullptr || picture == nullptr || !GDK_IS_X11_WINDOW(window)) return;
    display_ = GDK_WINDOW_XDISPLAY(window);
    window_ = GDK_WINDOW_XID(window);
    width_ = cairo_image_surface_get_width(picture);
    height_ = cairo_image_surface_get_height(picture);
    GdkVisual* visual = gdk_window_get_visual(window);
    pixmap_ = XCreatePixmap(display_, window_, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_),
                            static_cast<unsigned>(gdk_visual_get_depth(visual)));
    cairo_surface_t* target =
        cairo_xlib_surface_create(display_, pixmap_, GDK_VISUAL_XVISUAL(visual), width_, height_);
    // The pixmap counts in device pixels, as the picture does.
    double scale_x = 1;
    double scale_y = 1;
    cairo_surface_get_device_scale(picture, &scale_x, &scale_y);
    cairo_surface_set_device_scale(picture, 1, 1);
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_set_device_scale(picture, scale_x, scale_y);
    cairo_surface_finish(target);
    cairo_surface_destroy(target);
    XGCValues values{};
    values.graphics_exposures = False;
    // Over the window's own subwindows too (the page's view may have one).
    values.subwindow_mode = IncludeInferiors;
    gc_ = XCreateGC(display_, pixmap_, GCGraphicsExposures | GCSubwindowMode, &values);
    // Uploaded before the change begins: what follows is a few small requests, which the server
    // carries out in one go.
    XSync(display_, False);
  }
  ~ServerPicture() {
    if (gc_ != nullptr) XFreeGC(display_, gc_);
    if (pixmap_ != 0) XFreePixmap(display_, pixmap_);
  }
  ServerPicture(const ServerPicture&) = delete;
  ServerPicture& operator=(const ServerPicture&) = delete;

  void copy_to_window() {
    if (pixmap_ == 0) return;
    XCopyArea(display_, pixmap_, window_, gc_, 0, 0, static_cast<unsigned>(width_),
              static_cast<unsigned>(height_), 0, 0);
  }

 private:
  Display* display_ = nullptr;
  ::Window window_ = 0;
  Pixmap pixmap_ = 0;
  GC gc_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

// The pixels of a picture that are at least half opaque, in the window's units (`scale` device
// pixels each), row by row.
cairo_region_t* opaque_region(cairo_surface_t* picture, int scale) {
  cairo_region_t* region = cairo_region_create();
  if (picture == nullptr || scale <= 0) return region;
  cairo_surface_flush(picture);
  const unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  const int width = cairo_image_surface_get_width(picture) / scale;
  const int height = cairo_image_surface_get_height(picture) / scale;
  constexpr std::uint32_t kHalf = 128;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) *
                                                                        scale * stride);
    int start = -1;
    for (int x = 0; x <= width; ++x) {
      const bool opaque = x < width && (row[static_cast<std::ptrdiff_t>(x) * scale] >> 24) >= kHalf;
      if (opaque && start < 0) start = x;
      if (!opaque && start >= 0) {
        const cairo_rectangle_int_t run{start, y, x - start, 1};
        cairo_region_union_rectangle(region, &run);
        start = -1;
      }
    }
  }
  return region;
}

// The visual of a window cut to its pictures: see-through pixels only while a compositor lays it
// on screen. Without one they show nothing, and a window that has them is laid on screen by the X
// server from a copy of its own, some time after each change of its cut: now and then the screen
// shows black for a moment where the earlier cut reached. A window without them is drawn on
// screen directly.
GdkVisual* cut_window_visual(GdkScreen* screen) {
  GdkVisual* see_through = gdk_screen_get_rgba_visual(screen);
  return see_through != nullptr && gdk_screen_is_composited(screen)
             ? see_through
             : gdk_screen_get_system_visual(screen);
}

}  // namespace

GtkWebWindow::GtkWebWindow(GtkShellApp& app, const WindowConfig& config, WebKitWebContext* context,
                           WebKitWebView* related)
    : app_(app), label_(config.label), on_page_load_(config.on_page_load) {
  content_ = webkit_user_content_manager_new();
  g_signal_connect(content_, "script-message-received::torvel", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(content_, "torvel");
  for (const std::string* source : {&app.context().init_script, &config.init_script}) {
    if (source->empty()) continue;
    WebKitUserScript* script =
        webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  // The settings go in with the view: a compositing policy changed on a view that exists already
  // moves its page to a web process of its own, and the pages would no longer share one.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The microphone test captures audio in the page; on_permission still grants it to the
  // program's own pages only, and for audio alone.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // The pages are plain documents that need no compositing. Composited rendering held about
  // 125 MB more in the web process for the main window alone where GL is drawn in software (no
  // GPU, a virtual display, a remote session), and drew scaled background images wrong in the
  // see-through windows.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_ = related != nullptr
              ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                             "user-content-manager", content_, "settings", settings,
                                             nullptr))
              : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", content_, "settings", settings,
                                             nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  window_ = gtk_window_new(config.unmanaged ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  // Nobody resizes an unmanaged window but the program, which sizes it freely both ways.
  gtk_window_set_resizable(GTK_WINDOW(window_), config.resizable || config.unmanaged);
  if (config.resizable || config.unmanaged) {
    gtk_window_set_default_size(GTK_WINDOW(window_), config.size.width, config.size.height);
  } else {
    // A fixed window is exactly as large as its content asks; a default size would be a floor.
    gtk_widget_set_size_request(GTK_WIDGET(view_), config.size.width, config.size.height);
  }
  gtk_window_set_decorated(GTK_WINDOW(window_), config.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window_), config.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), config.skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), config.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(window_), config.focused);
  // A window that is not to be focused must not take the focus when it appears either.
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), config.focused);
  map_after_load_ = config.transparent;
  cut_to_picture_ = config.transparent && config.cut_to_picture && !config.stays_mapped;
  stays_mapped_ = config.stays_mapped && config.unmanaged;
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    GdkVisual* visual =
        cut_to_picture_ ? cut_window_visual(screen) : gdk_screen_get_rgba_visual(screen);
    if (visual != nullptr) gtk_widget_set_visual(window_, visual);
    if (cut_to_picture_) watch_compositing();
    gtk_widget_set_app_paintable(window_, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    // The page's see-through pixels are laid over whatever the window held before. Without a
    // background, the part a move or resize uncovers keeps the screen's old pixels (the pill's
    // previous state) beneath them; a clear background wipes that part first.
    g_signal_connect(window_, "realize", G_CALLBACK(on_realize_clear), nullptr);
    // The web view lays its half-see-through page over what the window showed before; a state
    // drawn in place of another would keep the old one faintly beneath it. Each drawing starts
    // from a clear window instead.
    g_signal_connect(window_, "draw", G_CALLBACK(on_draw_clear), nullptr);
    painter_ = std::make_unique<FreshPagePainter>(view_, stays_mapped_);
  }
  if (config.min_size) set_min_size(*config.min_size);
  if (config.position) gtk_window_move(GTK_WINDOW(window_), config.position->x, config.position->y);
  if (const auto& icon = app_.default_window_icon(); icon && !icon->rgba.empty()) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon->width,
                                 icon->height, icon->width * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
  }
  if (stays_mapped_ && painter_) {
    g_signal_connect(window_, "draw", G_CALLBACK(on_draw_held), this);
    layout_ = gtk_layout_new(nullptr, nullptr);
    g_signal_connect(layout_, "realize", G_CALLBACK(clear_layout_background), nullptr);
    gtk_widget_set_size_request(GTK_WIDGET(view_), config.size.width, config.size.height);
    gtk_layout_put(GTK_LAYOUT(layout_), GTK_WIDGET(view_), 0, 0);
    gtk_container_add(GTK_CONTAINER(window_), layout_);
    gtk_widget_show(layout_);
    target_size_ = config.size;
  } else {
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  }
  gtk_widget_show(GTK_WIDGET(view_));
  if (painter_) {
    painter_->on_fresh([this] {
      // Each new picture of a window cut to its pictures goes on screen with its own cut.
      if (cut_to_picture_ && gtk_widget_get_mapped(window_) && !painter_->drawing_latest()) {
        stage();
      }
      commit(false);
    });
  }

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "notify::is-loading", G_CALLBACK(on_loading_changed), this);
}

GtkWebWindow::~GtkWebWindow() {
  if (drop_check_ != 0) g_source_remove(drop_check_);
  if (warm_timer_ != 0) g_source_remove(warm_timer_);
  if (stage_timer_ != 0) g_source_remove(stage_timer_);
  if (screen_ != nullptr) g_signal_handlers_disconnect_by_data(screen_, this);
  if (picture_cut_ != nullptr) cairo_region_destroy(picture_cut_);
  painter_.reset();
  if (window_ != nullptr) {
    destroying_ = true;
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
  if (content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
}

void GtkWebWindow::load_page(const std::string& page) {
  std::string path = page;
  while (!path.empty() && path.front() == '/')
    path.erase(path.begin());
  page_uri_ = std::string(kOrigin) + "/" + path;
  load_going_ = true;
  webkit_web_view_load_uri(view_, page_uri_.c_str());
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                      gpointer self) {
  static_cast<GtkWebWindow*>(self)->load_going_ = false;
  return FALSE;
}

void GtkWebWindow::on_loading_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (webkit_web_view_is_loading(view) || !window->load_going_ || window->drop_check_ != 0) return;
  // A load that ends tells so right after it stops loading, in the same turn of the main loop.
  window->drop_check_ = g_idle_add(on_load_dropped, window);
}

gboolean GtkWebWindow::on_load_dropped(gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  window->drop_check_ = 0;
  if (!window->load_going_ || webkit_web_view_is_loading(window->view_)) return G_SOURCE_REMOVE;
  // A load lost with its ended process counted already.
  if (!std::exchange(window->loss_counted_, false) && !window->may_load_again()) {
    log_diagnostic_info(
        fmt::format("page load dropped window={}; not loaded again", window->label_));
    window->load_going_ = false;
    return G_SOURCE_REMOVE;
  }
  log_diagnostic_info(
      fmt::format("page load dropped window={}; loading the page again", window->label_));
  webkit_web_view_load_uri(window->view_, window->page_uri_.c_str());
  return G_SOURCE_REMOVE;
}

void GtkWebWindow::evaluate(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

Result<void> GtkWebWindow::show() {
  if (window_ == nullptr) return no_window();
  warm_pending_ = false;
  if (warming_) {
    end_warm_up(true);
    return {};
  }
  if (waits_for_page()) {
    if (pending_map_ == PendingMap::Nothing) pending_map_ = PendingMap::Show;
    return {};
  }
  if (stays_mapped_) {
    reveal();
    return {};
  }
  if (painter_ && !gtk_widget_get_visible(window_)) {
    // Cut to nothing until a picture of its page is drawn: never a bare window.
    awaiting_picture_ = true;
    apply_shape();
    stage();
  }
  gtk_widget_show(window_);
  return {};
}

Result<void> GtkWebWindow::hide() {
  if (window_ == nullptr) return no_window();
  pending_map_ = PendingMap::Nothing;
  if (warming_) {
    end_warm_up(false);
    return {};
  }
  if (stays_mapped_) {
    conceal();
    return {};
  }
  unstage();
  awaiting_picture_ = false;
  // Shown again, it starts from its page as it is then, not from its last picture.
  if (painter_) painter_->forget();
  gtk_widget_hide(window_);
  return {};
}

void GtkWebWindow::reveal() {
  if (layout_ != nullptr) {
    if (!concealed_) return;
    gtk_widget_show(window_);  // maps it the first time only
    // It appears at its place with a picture of its page as it is now, or not yet.
    painter_->refresh();
    stage();
    commit(false);
    return;
  }
  concealed_ = false;
  // Placed first, while still cut to nothing, so it appears at its new place only.
  if (placed_) move_to(*placed_);
  apply_shape();
  gtk_widget_show(window_);  // maps it the first time only
  if (painter_) painter_->refresh();
}

void GtkWebWindow::stage() {
  if (!staged_) {
    staged_ = true;
    painter_->hold();
    stage_timer_ = g_timeout_add(kStageLimitMs, on_stage_timeout, this);
  }
}

gboolean GtkWebWindow::on_stage_timeout(gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  window->stage_timer_ = 0;
  window->commit(true);
  return G_SOURCE_REMOVE;
}

// Size, place, outline and picture reach the X server in one go, in one flush. The server is not
// grabbed for it: another thread of this process opening its own display meanwhile (the hotkey's,
// the accessibility worker's) would hold Xlib's process-wide lock that drawing needs, and the
// grab would never end, freezing the whole desktop.
void GtkWebWindow::commit(bool forced) {
  if (!staged_ || window_ == nullptr || !painter_) return;
  const int scale = gtk_widget_get_scale_factor(window_);
  // A window that stays mapped takes the size of the staged change; another one keeps its own.
  const Size size = layout_ != nullptr ? target_size_
                                       : Size{gtk_widget_get_allocated_width(GTK_WIDGET(view_)),
                                              gtk_widget_get_allocated_height(GTK_WIDGET(view_))};
  const bool fresh = painter_->fresh(size.width * scale, size.height * scale);
  if (!forced && !fresh) {
    // A picture taken before the view had its new size: another one.
    if (painter_->fresh_any()) painter_->changed();
    return;
  }
  // Its outline at the new size is still on its way: the picture waits for it.
  if (!forced && outline_awaited_) return;
  outline_awaited_ = false;
  staged_ = false;
  if (stage_timer_ != 0) {
    g_source_remove(stage_timer_);
    stage_timer_ = 0;
  }
  GdkDisplay* display = gtk_widget_get_display(window_);
  awaiting_picture_ = false;
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  // A picture of another size (a change forced by the time limit) is drawn the usual way.
  ServerPicture picture(fresh ? gdk_window : nullptr, painter_->latest());
  if (cut_to_picture_) {
    if (picture_cut_ != nullptr) cairo_region_destroy(picture_cut_);
    picture_cut_ = opaque_region(painter_->latest(), scale);
  }
  if (layout_ != nullptr && gdk_window != nullptr) {
    // Cut to nothing first: moved and resized with its old outline and picture, it would show its
    // earlier state at the new place until the new outline and picture follow, and on a desktop
    // without a compositor those pixels would stay where the window beneath has not redrawn yet.
    cairo_region_t* none = cairo_region_create();
    gtk_widget_shape_combine_region(window_, none);
    cairo_region_destroy(none);
  }
  if (layout_ != nullptr) {
    concealed_ = false;
    const Position at = placed_.value_or(shown_position_.value_or(Position{0, 0}));
    // Place and size change in one request: GTK moves a mapped window at once, and a compositor
    // could show the window moved with its old size and picture before the resize follows.
    if (gdk_window != nullptr) {
      gdk_window_move_resize(gdk_window, at.x, at.y, target_size_.width, target_size_.height);
    }
    gtk_window_resize(GTK_WINDOW(window_), target_size_.width, target_size_.height);
    gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
    shown_size_ = target_size_;
    shown_position_ = at;
  }
  if (layout_ != nullptr && gdk_window != nullptr) {
    gtk_container_check_resize(GTK_CONTAINER(window_));
    if (gtk_widget_get_allocated_width(window_) != target_size_.width ||
        gtk_widget_get_allocated_height(window_) != target_size_.height) {
      gtk_widget_get_preferred_size(window_, nullptr, nullptr);
      GtkAllocation allocation{0, 0, target_size_.width, target_size_.height};
      gtk_widget_size_allocate(window_, &allocation);
    }
  }
  apply_shape();
  picture.copy_to_window();
  painter_->release();
  if (gdk_window != nullptr) {
    gtk_widget_queue_draw(window_);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_updates(gdk_window, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  gdk_display_flush(display);
  // Its next picture waits for its own cut.
  if (cut_to_picture_) painter_->hold();
}

void GtkWebWindow::unstage() {
  if (!staged_) return;
  staged_ = false;
  if (stage_timer_ != 0) {
    g_source_remove(stage_timer_);
    stage_timer_ = 0;
  }
  painter_->release();
}

void GtkWebWindow::conceal() {
  concealed_ = true;
  unstage();
  shown_position_.reset();
  if (gtk_widget_get_window(window_) != nullptr) {
    // Out of sight as well, for a desktop that would draw it all the same; and emptied there,
    // before it is cut to nothing and no longer takes drawing. A compositor keeps a window's
    // pixels: shown again, it would show its last picture at its new place until the new one
    // reaches it, and on a busy desktop the compositor may draw it in between.
    move_out_of_sight();
    clear_pixels();
  }
  apply_shape();
  if (painter_) painter_->forget();
}

void GtkWebWindow::clear_pixels() {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const ::Window xid = GDK_WINDOW_XID(gdk_window);
  const int scale = gdk_window_get_scale_factor(gdk_window);
  XGCValues values{};
  values.foreground = 0;  // see-through in a window that has see-through pixels
  values.graphics_exposures = False;
  // Over the window's own subwindows too (the page's view may have one).
  values.subwindow_mode = IncludeInferiors;
  GC gc = XCreateGC(display, xid, GCForeground | GCGraphicsExposures | GCSubwindowMode, &values);
  XFillRectangle(display, xid, gc, 0, 0,
                 static_cast<unsigned>(gdk_window_get_width(gdk_window) * scale),
                 static_cast<unsigned>(gdk_window_get_height(gdk_window) * scale));
  XFreeGC(display, gc);
}

void GtkWebWindow::move_out_of_sight() {
  // Above and left of every monitor, yet near enough that the scaled place still fits in the
  // 16 bits X keeps for it.
  GdkDisplay* display = gtk_widget_get_display(window_);
  int left = 0;
  int top = 0;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    left = std::min(left, area.x);
    top = std::min(top, area.y);
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  constexpr int kGap = 64;
  gtk_window_move(GTK_WINDOW(window_), left - width - kGap, top - height - kGap);
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) {
    gdk_window_move(gdk_window, left - width - kGap, top - height - kGap);
  }
}

Result<void> GtkWebWindow::unminimize() {
  if (window_ == nullptr) return no_window();
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkWebWindow::set_focus() {
  if (window_ == nullptr) return no_window();
  // Presenting shows a hidden window too.
  if (waits_for_page()) {
    pending_map_ = PendingMap::Present;
    return {};
  }
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkWebWindow::set_min_size(Size size) {
  if (window_ == nullptr) return no_window();
  GdkGeometry hints{};
  hints.min_width = size.width;
  hints.min_height = size.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  return {};
}

Result<void> GtkWebWindow::set_size(Size size) {
  if (window_ == nullptr) return no_window();
  if (layout_ != nullptr) {
    if (size == target_size_) return {};
    target_size_ = size;
    gtk_widget_set_size_request(GTK_WIDGET(view_), size.width, size.height);
    // The view takes its new size now rather than at the next frame: the picture asked for below
    // is then already of the new size.
    if (gtk_widget_get_realized(GTK_WIDGET(view_))) {
      gtk_widget_get_preferred_size(GTK_WIDGET(view_), nullptr, nullptr);
      GtkAllocation allocation{0, 0, size.width, size.height};
      gtk_widget_size_allocate(GTK_WIDGET(view_), &allocation);
    }
    if (concealed_ && !staged_) {
      // Cut to nothing, it takes its new size at once.
      gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
      painter_->prefetch();
    } else {
      stage();
      painter_->changed();  // a picture at the new size
    }
    return {};
  }
  // A window the user cannot resize takes the size its content asks for.
  if (!gtk_window_get_resizable(GTK_WINDOW(window_))) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), size.width, size.height);
  }
  gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
  return {};
}

Result<void> GtkWebWindow::set_position(Position position) {
  if (window_ == nullptr) return no_window();
  if (layout_ != nullptr && !concealed_) {
    if (placed_ == position) return {};
    placed_ = position;
    stage();
    commit(false);  // at once when the picture shown is of the page as it is
    return {};
  }
  placed_ = position;
  // A concealed window stays out of sight until it is shown again.
  if (!warming_ && !(stays_mapped_ && concealed_)) move_to(position);
  return {};
}

void GtkWebWindow::move_to(Position position) {
  gtk_window_move(GTK_WINDOW(window_), position.x, position.y);
  // An unmanaged window that was shown before and is hidden now would keep its old place when
  // shown again (GTK applies the move of an unmapped window only before its first showing), and
  // a mapped one would move only with GTK's next layout: it is moved directly. A managed one is
  // placed by the window manager from GTK's request.
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window != nullptr &&
      gtk_window_get_window_type(GTK_WINDOW(window_)) == GTK_WINDOW_POPUP) {
    gdk_window_move(gdk_window, position.x, position.y);
  }
}

Result<bool> GtkWebWindow::is_visible() {
  if (window_ == nullptr) return fail("The window is gone.", ErrorKind::NotFound);
  // A window that stays mapped counts as shown from the moment it is asked to show.
  const bool shown = gtk_widget_get_visible(window_) && !(stays_mapped_ && concealed_ && !staged_);
  return (!warming_ && shown) || pending_map_ != PendingMap::Nothing;
}

Result<void> GtkWebWindow::minimize() {
  if (window_ == nullptr) return no_window();
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

Result<void> GtkWebWindow::set_maximized(bool maximized) {
  if (window_ == nullptr) return no_window();
  if (maximized) {
    gtk_window_maximize(GTK_WINDOW(window_));
  } else {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  }
  return {};
}

Result<bool> GtkWebWindow::is_maximized() {
  if (window_ == nullptr) return fail("The window is gone.", ErrorKind::NotFound);
  return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window_)));
}

Result<Size> GtkWebWindow::inner_size() {
  if (window_ == nullptr) return fail("The window is gone.", ErrorKind::NotFound);
  Size size;
  gtk_window_get_size(GTK_WINDOW(window_), &size.width, &size.height);
  return size;
}

Result<Position> GtkWebWindow::outer_position() {
  if (window_ == nullptr) return fail("The window is gone.", ErrorKind::NotFound);
  Position position;
  gtk_window_get_position(GTK_WINDOW(window_), &position.x, &position.y);
  return position;
}

Result<double> GtkWebWindow::scale_factor() {
  if (window_ == nullptr) return fail("The window is gone.", ErrorKind::NotFound);
  return static_cast<double>(gtk_widget_get_scale_factor(window_));
}

Result<Size> GtkWebWindow::outer_size() {
  if (window_ == nullptr) return fail("The window is gone.", ErrorKind::NotFound);
  if (GdkWindow* gdk = gtk_widget_get_window(window_); gdk != nullptr) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return Size{frame.width, frame.height};
  }
  return inner_size();
}

Result<void> GtkWebWindow::close() {
  if (window_ == nullptr) return no_window();
  // The same path as the window manager's close button, so the close handler decides.
  WindowEvent event{WindowEventKind::CloseRequested};
  app_.handle_window_event(*this, event);
  if (!event.prevent_close && window_ != nullptr) gtk_widget_destroy(window_);
  return {};
}

Result<void> GtkWebWindow::start_dragging() {
  if (window_ == nullptr) return no_window();
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr)
    return fail("No pointer to drag the window with.", ErrorKind::Unsupported);
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Result<void> GtkWebWindow::set_ignore_cursor_events(bool ignore) {
  if (window_ == nullptr) return no_window();
  ignore_cursor_ = ignore;
  if (!staged_) apply_shape();  // else with the staged change
  return {};
}

void GtkWebWindow::set_shape(std::optional<std::vector<ShapeBand>> shape,
                             std::optional<Size> laid_out_at) {
  if (window_ == nullptr) return;
  // Told its state before its new size reached it, the page lays the state out at the old size
  // first; its outline at the new size follows, and only that one fits the pictures to come.
  if (layout_ != nullptr && laid_out_at && *laid_out_at != target_size_) {
    outline_awaited_ = true;
    return;
  }
  const bool awaited = std::exchange(outline_awaited_, false);
  if (shape_ == shape && !awaited) return;
  shape_ = std::move(shape);
  watch_compositing();
  // The page reports its outline once it has laid out the state that has it: the outline goes on
  // screen with a picture of that state.
  // A window cut to its pictures takes no outline from its page.
  if (cut_to_picture_) return;
  const bool shows = layout_ != nullptr ? !concealed_ : gtk_widget_get_mapped(window_);
  if (painter_ && shows) {
    stage();
    // The outline goes on screen with the first picture that comes after it: the page reports its
    // outline as it lays out what it is told, and pictures its page in the order asked, so such a
    // picture shows the state laid out with that outline (or a later one, whose outline comes
    // before it too).
    if (layout_ != nullptr) {
      painter_->outline_changed();
      commit(false);
    } else {
      painter_->changed();
    }
    return;
  }
  if (!staged_) apply_shape();  // else with the staged change
}

void GtkWebWindow::apply_shape() {
  if (window_ == nullptr) return;
  // With a compositor the see-through parts show what lies below, so the whole window stays.
  // A concealed window draws nothing anywhere.
  cairo_region_t* drawn = nullptr;
  const bool concealed = (stays_mapped_ && concealed_) || awaiting_picture_;
  if (concealed) {
    drawn = cairo_region_create();
  } else if (cut_to_picture_ && shows_see_through()) {
    // Whole, as below.
  } else if (cut_to_picture_) {
    drawn = picture_cut_ != nullptr ? cairo_region_copy(picture_cut_) : cairo_region_create();
  } else if (shape_ && !gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
    drawn = cairo_region_create();
    for (const ShapeBand& band : *shape_) {
      const cairo_rectangle_int_t rectangle{band.x, band.y, band.width, band.height};
      cairo_region_union_rectangle(drawn, &rectangle);
    }
  }
  if (cut_to_picture_) {
    cut_directly(drawn);
  } else {
    gtk_widget_shape_combine_region(window_, drawn);
  }
  // An empty input shape lets every pointer event through; otherwise the drawn part takes them.
  if (ignore_cursor_ || concealed) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(window_, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(window_, drawn);
  }
  if (drawn != nullptr) cairo_region_destroy(drawn);
}

bool GtkWebWindow::shows_see_through() const {
  return gdk_screen_is_composited(gtk_widget_get_screen(window_)) &&
         gdk_visual_get_depth(gtk_widget_get_visual(window_)) == 32;
}

// The cut goes to the X server past GDK, which would otherwise clip its own drawing to it: the
// page's changes outside the picture on screen (a bubble appearing) would never be drawn, so never
// pictured, and the window would keep its old picture and cut for good.
void GtkWebWindow::cut_directly(const cairo_region_t* drawn) {
  gtk_widget_realize(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const ::Window xid = GDK_WINDOW_XID(gdk_window);
  if (drawn == nullptr) {
    XShapeCombineMask(display, xid, ShapeBounding, 0, 0, None, ShapeSet);
    return;
  }
  const int scale = gtk_widget_get_scale_factor(window_);
  std::vector<XRectangle> rectangles;
  const int count = cairo_region_num_rectangles(drawn);
  rectangles.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    cairo_rectangle_int_t r{};
    cairo_region_get_rectangle(drawn, i, &r);
    rectangles.push_back({static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                          static_cast<unsigned short>(r.width * scale),
                          static_cast<unsigned short>(r.height * scale)});
  }
  XShapeCombineRectangles(display, xid, ShapeBounding, 0, 0, rectangles.data(), count, ShapeSet,
                          YXBanded);
}

void GtkWebWindow::on_realize_clear(GtkWidget* widget, gpointer) {
  const GdkRGBA none{0, 0, 0, 0};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(widget), &none);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

gboolean GtkWebWindow::on_draw_clear(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the window's own drawing (the web view) follows
}

// While a change is staged the view may already have the size of the state to come, smaller than
// the window: the whole window goes on showing its last picture, never the bare window (black
// without a compositor) where the view no longer reaches.
gboolean GtkWebWindow::on_draw_held(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  cairo_surface_t* held = window->painter_ ? window->painter_->held_picture() : nullptr;
  if (held == nullptr) return FALSE;
  const int scale = gtk_widget_get_scale_factor(window->window_);
  cairo_save(cr);
  cairo_surface_set_device_scale(held, scale, scale);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, held, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return TRUE;
}

void GtkWebWindow::watch_compositing() {
  if (screen_ != nullptr) return;
  screen_ = gtk_widget_get_screen(window_);
  g_signal_connect(screen_, "composited-changed", G_CALLBACK(on_composited_changed), this);
}

void GtkWebWindow::on_composited_changed(GdkScreen*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  window->match_visual_to_desktop();
  window->apply_shape();
}

// A window cut to its pictures is made anew with the visual that suits the desktop now; shown,
// it is shown again at once, as a window shown the first time.
void GtkWebWindow::match_visual_to_desktop() {
  if (!cut_to_picture_ || window_ == nullptr || warming_) return;
  GdkVisual* visual = cut_window_visual(gtk_widget_get_screen(window_));
  if (gtk_widget_get_visual(window_) == visual) return;
  const bool shown = gtk_widget_get_visible(window_);
  // Made anew, the window would appear where GTK places a new window: it keeps its place
  // (where the program put it, or the user dragged it).
  Position at{};
  gtk_window_get_position(GTK_WINDOW(window_), &at.x, &at.y);
  if (shown) (void)hide();
  if (gtk_widget_get_realized(window_)) gtk_widget_unrealize(window_);
  gtk_widget_set_visual(window_, visual);
  gtk_window_move(GTK_WINDOW(window_), at.x, at.y);
  if (shown) (void)show();
}

Result<void> GtkWebWindow::raise_above() {
  if (window_ == nullptr) return no_window();
  gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) gdk_window_raise(gdk_window);
  return {};
}

Result<Monitor> GtkWebWindow::current_monitor() {
  if (window_ == nullptr) return fail("The window is gone.", ErrorKind::NotFound);
  gtk_widget_realize(window_);
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  GdkMonitor* monitor = gdk_window != nullptr ? gdk_display_get_monitor_at_window(
                                                    gtk_widget_get_display(window_), gdk_window)
                                              : nullptr;
  if (monitor == nullptr) return fail("No monitor holds the window.", ErrorKind::NotFound);
  return monitor_record(monitor);
}

// A hidden window has no X window and its page has never been drawn: its first showing would
// pay for both. So once its page has loaded (a view shown before its web process runs never
// draws), it is shown far outside every monitor for a moment, and then hidden again. Meanwhile it
// counts as hidden; a show or hide from the program ends the moment at once.
//
// A window that stays mapped is mapped concealed once its page has loaded, and stays so.
Result<void> GtkWebWindow::realize() {
  if (window_ == nullptr) return no_window();
  if (warm_pending_ || warming_ || gtk_widget_get_visible(window_)) return {};
  if (!webkit_web_view_is_loading(view_) && webkit_web_view_get_uri(view_) != nullptr) {
    begin_warm_up();
    return {};
  }
  warm_pending_ = true;
  warm_load_handler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_warm_load), this);
  return {};
}

void GtkWebWindow::on_warm_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handler_disconnect(window->view_, window->warm_load_handler_);
  window->warm_load_handler_ = 0;
  if (!window->warm_pending_) return;
  window->warm_pending_ = false;
  window->begin_warm_up();
}

void GtkWebWindow::begin_warm_up() {
  if (stays_mapped_) {
    concealed_ = true;
    apply_shape();
    move_out_of_sight();
    gtk_widget_show(window_);
    return;
  }
  warming_ = true;
  move_out_of_sight();
  gtk_widget_show(window_);
  // Long enough for the web process to draw the page once, also on a busy machine.
  constexpr guint kWarmMs = 1500;
  warm_timer_ = g_timeout_add(kWarmMs, on_warm_done, this);
}

gboolean GtkWebWindow::on_warm_done(gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  window->warm_timer_ = 0;
  window->end_warm_up(false);
  return G_SOURCE_REMOVE;
}

void GtkWebWindow::end_warm_up(bool shown) {
  warming_ = false;
  if (warm_timer_ != 0) {
    g_source_remove(warm_timer_);
    warm_timer_ = 0;
  }
  if (window_ == nullptr) return;
  if (!shown) gtk_widget_hide(window_);
  if (placed_) move_to(*placed_);
}

void GtkWebWindow::emit(const std::string& event, const std::string& payload_json) {
  evaluate(emit_script(event, payload_json));
  // Pictured after the page has run the event (the two go to the page in order); a concealed
  // window too, for a show that may follow at once.
  if (!painter_ || !gtk_widget_get_mapped(window_)) return;
  // A staged change is not put off by events that follow it (the level bars' many updates): the
  // next picture, taken after them, goes on screen with it.
  if (stays_mapped_ && concealed_ && !staged_) {
    painter_->prefetch();
  } else if (layout_ != nullptr) {
    painter_->told();
  } else {
    painter_->refresh();
  }
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  WindowEvent event{WindowEventKind::CloseRequested};
  window->app_.handle_window_event(*window, event);
  return event.prevent_close ? TRUE : FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (window->destroying_) return;
  window->window_ = nullptr;
  window->view_ = nullptr;
  WindowEvent event{WindowEventKind::Destroyed};
  window->app_.handle_window_event(*window, event);
  window->app_.window_destroyed(window->label_);  // deletes the window object
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  window->emit("torvel://focus", "null");
  WindowEvent event{WindowEventKind::Focused};
  window->app_.handle_window_event(*window, event);
  return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  window->emit("torvel://blur", "null");
  WindowEvent event{WindowEventKind::Unfocused};
  window->app_.handle_window_event(*window, event);
  return FALSE;
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  window->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

// Pages follow their window's size and place (the title bar tracks the maximised state by it).
gboolean GtkWebWindow::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  const int scale = gtk_widget_get_scale_factor(widget);
  const Size size{event->width * scale, event->height * scale};
  const Position position{event->x * scale, event->y * scale};
  if (size != window->last_size_) {
    window->last_size_ = size;
    window->emit("torvel://resize",
                 fmt::format(R"({{"width":{},"height":{}}})", size.width, size.height));
  }
  if (position != window->last_position_) {
    window->last_position_ = position;
    window->emit("torvel://move", fmt::format(R"({{"x":{},"y":{}}})", position.x, position.y));
  }
  return FALSE;
}

// The program's own pages may show notifications and use the microphone (the microphone test);
// everything else is refused.
gboolean GtkWebWindow::on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                     gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  const bool own_page = uri != nullptr && is_app_url(uri);
  bool allowed = false;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    allowed = own_page;
  } else if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allowed = own_page && webkit_user_media_permission_is_for_audio_device(media) &&
              !webkit_user_media_permission_is_for_video_device(media);
  }
  if (allowed) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void GtkWebWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (window->view_ == nullptr) return;
  // Only the program's own pages may call the back end.
  const char* uri = webkit_web_view_get_uri(window->view_);
  if (uri == nullptr || !is_app_url(uri)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);
  window->app_.handle_call(*window, message);
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!new_window && is_app_url(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing remote loads in a window: outside addresses go to the user's browser.
  webkit_policy_decision_ignore(decision);
  if (new_window || webkit_navigation_action_is_user_gesture(action)) {
    window->app_.handle_external_link(uri);
  }
  return TRUE;
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    window->load_going_ = true;
    window->loss_counted_ = false;
  }
  if (event == WEBKIT_LOAD_FINISHED) window->load_going_ = false;
  if (event == WEBKIT_LOAD_FINISHED && !window->page_loaded_) {
    window->page_loaded_ = true;
    const PendingMap pending = std::exchange(window->pending_map_, PendingMap::Nothing);
    if (pending != PendingMap::Nothing && window->stays_mapped_) {
      window->reveal();
    } else if (pending != PendingMap::Nothing) {
      (void)window->show();
    }
    // As when asked at once: shown first, then raised and focused.
    if (pending == PendingMap::Present) gtk_window_present(GTK_WINDOW(window->window_));
  }
  const char* name = event == WEBKIT_LOAD_STARTED    ? "started"
                     : event == WEBKIT_LOAD_FINISHED ? "finished"
                                                     : nullptr;
  if (name == nullptr || !window->on_page_load_) return;
  const char* uri = webkit_web_view_get_uri(view);
  window->on_page_load_(name, uri != nullptr ? uri : "");
}

void GtkWebWindow::on_web_process_terminated(WebKitWebView* view,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer self) {
  auto* window = static_cast<GtkWebWindow*>(self);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded_memory_limit"
                                                                         : "terminated";
  // A blank window helps nobody: the page comes back with a new web process and asks for its
  // state again, as on any load.
  if (!window->may_load_again()) {
    log_diagnostic_info(fmt::format("web process ended window={} reason={}; not loaded again",
                                    window->label_, why));
    window->load_going_ = false;
    return;
  }
  log_diagnostic_info(fmt::format("web process ended window={} reason={}; loading the page again",
                                  window->label_, why));
  window->load_going_ = true;
  window->loss_counted_ = true;
  webkit_web_view_reload(view);
}

bool GtkWebWindow::may_load_again() {
  // A page that takes its process down (or loses its load) at every load is left.
  constexpr auto kQuick = std::chrono::seconds(10);
  constexpr int kQuickReloadLimit = 3;
  const auto now = std::chrono::steady_clock::now();
  quick_reloads_ = now - last_reload_ < kQuick ? quick_reloads_ + 1 : 1;
  if (quick_reloads_ > kQuickReloadLimit) return false;
  last_reload_ = now;
  return true;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages never open windows of their own
}

}  // namespace torvel::shell::gtk
