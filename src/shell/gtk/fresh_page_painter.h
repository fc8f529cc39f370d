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
  // `at_once` (a window whose change waits for its picture): a change is pictured as soon as the
  // main loop is back, for everything told to the page meanwhile, also while hidden, with up to
  // two pictures on their way; otherwise at once, with one.
  FreshPagePainter(WebKitWebView* view, bool at_once);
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
  // picture is taken next and kept, so a showing that follows can put it on screen at once.
  void prefetch();
  // The shown window's page was told of a change (or resized): pictures asked for before it show
  // the page before it and are not kept; a picture is taken next.
  void changed();
  // The shown window's page was told something that may change it: a picture is taken next;
  // the one on its way is kept all the same.
  void told();
  // The page reported a new outline as it laid out what it was told. It answers for pictures in
  // the order asked, after what it was told before each, so a picture that comes after the
  // outline shows the layout that has it. Until such a picture comes, none counts as fresh; those
  // on their way are not dropped.
  void outline_changed();

  // While held, pictures are kept but not drawn: the window goes on showing the one drawn before,
  // at its old size, until it is released (its new size and place go on screen together with the
  // new picture).
  void hold();
  void release();
  // Whether the latest picture was taken after the latest change and is `width` x `height` device
  // pixels.
  bool fresh(int width, int height) const;
  // Whether the latest picture was taken after the latest change, whatever its size.
  bool fresh_any() const { return fresh_ && picture_ != nullptr && after_outline_; }
  // The latest picture (held or drawn), or none.
  cairo_surface_t* latest() const { return picture_; }
  // Held, the picture the window goes on showing (none before the first one).
  cairo_surface_t* held_picture() const { return held_ ? shown_ : nullptr; }
  // Whether the latest picture is the one drawn.
  bool drawing_latest() const { return shown_ == picture_; }
  // Called on the main thread whenever a picture taken after the latest change comes.
  void on_fresh(std::function<void()> listener) { on_fresh_ = std::move(listener); }

 private:
  static gboolean on_draw(GtkWidget* view, cairo_t* cr, gpointer self);
  static void on_map(GtkWidget* view, gpointer self);
  static void on_snapshot(GObject* view, GAsyncResult* result, gpointer self);
  // Asks for a picture unless as many as may be are being taken (it is asked for again once one
  // of them comes).
  void request();
  bool may_ask() const;
  // Asks for a picture now, also while others are being taken: those show the page before a
  // change and are not kept.
  void ask();
  // At once: asks for one picture once the main loop is back, for everything told to the page
  // meanwhile (a state, its size and its place come together). Otherwise as request, also while
  // hidden.
  void ask_soon();
  static gboolean on_ask_soon(gpointer self);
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
  guint ask_source_ = 0;
  int in_flight_ = 0;   // pictures asked for and not come yet
  bool again_ = false;  // the page changed while a picture was being taken
  bool at_once_ = false;
  // Pictures are numbered as they are asked for: one that comes after a later one is not kept.
  unsigned asked_number_ = 0;
  unsigned taken_number_ = 0;
  bool blank_ = false;   // shows nothing until a picture of the current size comes
  bool hidden_ = false;  // forgotten and not shown since: no pictures are taken
  // Counts the hidings and the changes told to a hidden page: a picture asked for before the
  // latest one is not kept.
  unsigned changes_ = 0;
  bool after_outline_ = true;  // the latest picture came after the page's latest outline
};

}  // namespace torvel::shell::gtk
