#include "shell/gtk/fresh_page_painter.h"

#include <cstring>
#include <utility>

namespace torvel::shell::gtk {
namespace {

bool same_pixels(cairo_surface_t* a, cairo_surface_t* b) {
  const int width = cairo_image_surface_get_width(a);
  const int height = cairo_image_surface_get_height(a);
  if (width != cairo_image_surface_get_width(b) || height != cairo_image_surface_get_height(b)) {
    return false;
  }
  const int stride_a = cairo_image_surface_get_stride(a);
  const int stride_b = cairo_image_surface_get_stride(b);
  const unsigned char* data_a = cairo_image_surface_get_data(a);
  const unsigned char* data_b = cairo_image_surface_get_data(b);
  for (int y = 0; y < height; ++y) {
    if (std::memcmp(data_a + static_cast<std::ptrdiff_t>(y) * stride_a,
                    data_b + static_cast<std::ptrdiff_t>(y) * stride_b,
                    static_cast<std::size_t>(width) * 4) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

FreshPagePainter::FreshPagePainter(WebKitWebView* view, bool at_once)
    : view_(view), cancel_(g_cancellable_new()), at_once_(at_once) {
  g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  draw_handler_ = g_signal_connect(view_, "draw", G_CALLBACK(on_draw), this);
  map_handler_ = g_signal_connect(view_, "map", G_CALLBACK(on_map), this);
}

FreshPagePainter::~FreshPagePainter() {
  if (ask_source_ != 0) g_source_remove(ask_source_);
  // A picture still being taken comes back cancelled and touches nothing.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (view_ != nullptr) {
    g_signal_handler_disconnect(view_, draw_handler_);
    g_signal_handler_disconnect(view_, map_handler_);
    g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }
  if (picture_ != nullptr) cairo_surface_destroy(picture_);
  if (shown_ != nullptr) cairo_surface_destroy(shown_);
}

void FreshPagePainter::forget() {
  if (picture_ != nullptr) cairo_surface_destroy(picture_);
  if (shown_ != nullptr) cairo_surface_destroy(shown_);
  picture_ = nullptr;
  shown_ = nullptr;
  fresh_ = false;
  after_outline_ = true;
  blank_ = true;
  // A hidden page may stop mid-change (its animations are not run while nothing shows it), so
  // pictures taken meanwhile could be of a state that is gone by the next showing.
  hidden_ = true;
  ++changes_;
}

void FreshPagePainter::refresh() {
  hidden_ = false;
  request();
}

void FreshPagePainter::prefetch() {
  // Whatever was asked for before shows the page before this change.
  ++changes_;
  fresh_ = false;
  ask_soon();
}

void FreshPagePainter::changed() {
  ++changes_;
  fresh_ = false;
  if (hidden_) return;
  ask_soon();
}

void FreshPagePainter::told() {
  hidden_ = false;
  ask_soon();
}

void FreshPagePainter::ask_soon() {
  if (!at_once_) {
    if (!may_ask()) {
      again_ = true;
    } else {
      ask();
    }
    return;
  }
  if (ask_source_ == 0)
    ask_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, on_ask_soon, this, nullptr);
}

gboolean FreshPagePainter::on_ask_soon(gpointer self) {
  auto* painter = static_cast<FreshPagePainter*>(self);
  painter->ask_source_ = 0;
  if (!painter->may_ask()) {
    painter->again_ = true;
    return G_SOURCE_REMOVE;
  }
  painter->ask();
  return G_SOURCE_REMOVE;
}

void FreshPagePainter::hold() {
  held_ = true;
}

void FreshPagePainter::release() {
  held_ = false;
  if (shown_ == picture_) return;
  if (shown_ != nullptr) cairo_surface_destroy(shown_);
  shown_ = picture_ != nullptr ? cairo_surface_reference(picture_) : nullptr;
  if (view_ != nullptr) gtk_widget_queue_draw(GTK_WIDGET(view_));
}

bool FreshPagePainter::fresh(int width, int height) const {
  return fresh_any() && cairo_image_surface_get_width(picture_) == width &&
         cairo_image_surface_get_height(picture_) == height;
}

void FreshPagePainter::outline_changed() {
  after_outline_ = false;
  if (in_flight_ == 0) ask_soon();
}

void FreshPagePainter::on_map(GtkWidget*, gpointer self) {
  static_cast<FreshPagePainter*>(self)->refresh();
}

// Every drawing of the view may follow a change of the page: a new picture is asked for, and the
// latest one is drawn meanwhile. Right after a resize, before a picture of the new size comes,
// WebKit draws its own pixels: it starts them afresh at a new size.
gboolean FreshPagePainter::on_draw(GtkWidget* view, cairo_t* cr, gpointer self) {
  auto* painter = static_cast<FreshPagePainter*>(self);
  if (painter->hidden_) return TRUE;
  painter->request();
  const int scale = gtk_widget_get_scale_factor(view);
  const int width = gtk_widget_get_allocated_width(view) * scale;
  const int height = gtk_widget_get_allocated_height(view) * scale;
  cairo_surface_t* picture = painter->shown_;
  // Held, the view may already have the size of the state to come while the window keeps its
  // old size and picture: that picture is drawn as it is, or nothing.
  if (painter->held_ && picture == nullptr) return TRUE;
  if (!painter->held_ && (picture == nullptr || cairo_image_surface_get_width(picture) != width ||
                          cairo_image_surface_get_height(picture) != height)) {
    return painter->blank_ ? TRUE : FALSE;
  }
  painter->blank_ = false;
  cairo_save(cr);
  cairo_surface_set_device_scale(picture, scale, scale);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return TRUE;
}

// The page pictures one request after another, each drawn in full: a picture asked for behind
// others waits for all of them, and on a busy machine they pile up (a card still settling, the
// level bars' updates). A window pictured at once has one more on its way, so that a picture
// the page is slow to answer does not hold back the next change's.
bool FreshPagePainter::may_ask() const {
  return in_flight_ < (at_once_ ? 2 : 1);
}

void FreshPagePainter::request() {
  if (hidden_) return;
  if (!may_ask()) {
    again_ = true;
    return;
  }
  ask();
}

namespace {

// One picture asked for: by whom, and after how many changes and tellings.
struct Asked {
  FreshPagePainter* painter;
  unsigned number;
  unsigned changes;
};

}  // namespace

void FreshPagePainter::ask() {
  if (view_ == nullptr) return;
  ++in_flight_;
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, cancel_, on_snapshot,
                               new Asked{this, ++asked_number_, changes_});
}

void FreshPagePainter::on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  const Asked asked = *static_cast<Asked*>(data);
  delete static_cast<Asked*>(data);
  GError* error = nullptr;
  cairo_surface_t* picture =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error != nullptr) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (cancelled) return;  // the painter is gone
  }
  FreshPagePainter* painter = asked.painter;
  --painter->in_flight_;
  if (picture != nullptr && asked.number < painter->taken_number_) {
    cairo_surface_destroy(picture);  // a later picture came first
    picture = nullptr;
  } else if (picture != nullptr && asked.changes != painter->changes_) {
    cairo_surface_destroy(picture);  // of the page before a change
    picture = nullptr;
    // The picture of the change itself is on its way, unless none was asked for.
    if (painter->in_flight_ == 0) painter->again_ = true;
  }
  const bool current = picture != nullptr;
  const bool changed = current && painter->take(picture);
  if (current) {
    painter->taken_number_ = asked.number;
    painter->fresh_ = true;
    painter->after_outline_ = true;
  }
  // A page that is still changing (a fade, a move) is pictured again at once rather than at the
  // next drawing, so its pictures follow it closely.
  // None came after the latest outline, and none is on its way: one is asked for.
  const bool again = std::exchange(painter->again_, false) ||
                     (!painter->after_outline_ && painter->in_flight_ == 0 && !painter->hidden_);
  if (again && painter->hidden_) {
    painter->ask();  // the hidden page was told of a change meanwhile
  } else if (again || changed) {
    painter->request();
  }
  if (current && painter->on_fresh_) painter->on_fresh_();
}

bool FreshPagePainter::take(cairo_surface_t* picture) {
  if (cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(picture) != CAIRO_FORMAT_ARGB32) {
    cairo_surface_destroy(picture);
    return false;
  }
  cairo_surface_flush(picture);
  // The same picture again: the page has settled, and nothing more is drawn or asked for.
  if (picture_ != nullptr && same_pixels(picture, picture_)) {
    cairo_surface_destroy(picture);
    return false;
  }
  if (picture_ != nullptr) cairo_surface_destroy(picture_);
  picture_ = picture;
  if (held_ || view_ == nullptr) return true;
  if (shown_ != nullptr) cairo_surface_destroy(shown_);
  shown_ = cairo_surface_reference(picture_);
  gtk_widget_queue_draw(GTK_WIDGET(view_));
  // The first picture after a showing is drawn at once rather than at the window's next frame,
  // which the empty frame drawn as it appeared may have put off by a whole frame's time.
  if (blank_) {
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_))) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gdk_window_process_updates(window, FALSE);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  }
  return true;
}

}  // namespace torvel::shell::gtk
