#pragma once

// WebKitGTK 2.50 keeps the pixels of a page drawn without compositing and lays each partial update
// over them instead of replacing them: on a see-through page, whatever was drawn before stays
// faintly beneath what is drawn now (an earlier pill's text under a new card), and parts that
// move or fade leave their old places behind. A see-through window therefore shows a picture of
// its page drawn afresh by WebKit (a snapshot, taken whenever the page may have changed) instead
// of those kept pixels.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace torvel::shell::gtk {

class FreshPagePainter {
 public:
  explicit FreshPagePainter(WebKitWebView* view);
  ~FreshPagePainter();
  FreshPagePainter(const FreshPagePainter&) = delete;
  FreshPagePainter& operator=(const FreshPagePainter&) = delete;

  // The window was hidden: until a picture taken after it is shown again comes, it shows nothing
  // rather than the last one, and no pictures are taken while it stays hidden unless its page is
  // told of a change (prefetch).
  void forget();
  // The window is shown again or its page was told of a change: a picture is taken now rather
  // than at the next drawing.
  void refresh();
  // The hidden window's page was told of a change, and the window may be shown right after: a
  // picture is taken now and kept, so a showing that follows can put it on screen at once.
  void prefetch();
  // The shown window's page was told of a change (or resized): pictures asked for before it show
  // the page before it and are not kept; a picture is taken now.
  void changed();

  // While held, pictures are kept but not drawn: the window goes on showing the one drawn before,
  // at its old size, until it is released (its new size and place go on screen together with the
  // new picture).
  void hold();
  void release();
  // Whether the latest picture was taken after the latest change and is `width` x `height` device
  // pixels.
  bool fresh(int width, int height) const;
  // Whether the latest picture was taken after the latest change, whatever its size.
  bool fresh_any() const { return fresh_ && picture_ != nullptr; }
  // The latest picture (held or drawn), or none.
  cairo_surface_t* latest() const { return picture_; }
  // Whether the latest picture is the one drawn.
  bool drawing_latest() const { return shown_ == picture_; }
  // Called on the main thread whenever a picture taken after the latest change comes.
  void on_fresh(std::function<void()> listener) { on_fresh_ = std::move(listener); }

 private:
  static gboolean on_draw(GtkWidget* view, cairo_t* cr, gpointer self);
  static void on_map(GtkWidget* view, gpointer self);
  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer self);
  void request();
  void ask();
  // Keeps a new picture and has it drawn, when it differs from the one shown: whether it did.
  bool take(cairo_surface_t* picture);

  WebKitWebView* view_;
  GCancellable* cancel_;
  gulong draw_handler_ = 0;
  gulong map_handler_ = 0;
  cairo_surface_t* picture_ = nullptr;  // the latest picture
  cairo_surface_t* shown_ = nullptr;    // the picture drawn: the latest one unless held
  bool held_ = false;
  bool fresh_ = false;  // the latest picture was asked for after the latest change
  std::function<void()> on_fresh_;
  bool in_flight_ = false;
  bool again_ = false;   // the page changed while a picture was being taken
  bool blank_ = false;   // shows nothing until a picture of the current size comes
  bool hidden_ = false;  // forgotten and not shown since: no pictures are taken
  // Counts the hidings and the changes told to a hidden page: a picture asked for before the
  // latest one is not kept.
  unsigned changes_ = 0;
  unsigned asked_at_ = 0;
};

}  // namespace torvel::shell::gtk
