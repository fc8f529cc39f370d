#include "shell/gtk/caret_blink.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace torvel::shell::gtk {
namespace {

// A time-out this long or longer means the desktop wants the caret to blink for ever.
constexpr int kForeverSeconds = 24 * 60 * 60;
// The blink period while resting: the caret keeps its state for half a day. Small enough that
// GTK's own fields can still multiply it within an int.
constexpr int kRestingBlinkMs = 24 * 60 * 60 * 1000;

struct CaretBlink {
  GtkSettings* settings = nullptr;
  bool blinking = true;
  int blink_ms = 1200;  // the desktop's period, given back when the caret blinks again
  gint64 last_input_us = 0;
  guint timer = 0;
};

CaretBlink& caret_blink() {
  static CaretBlink blink;
  return blink;
}

// Read at every input, so a changed desktop setting counts from the next key on.
int blink_seconds(GtkSettings* settings) {
  int seconds = 10;
  g_object_get(settings, "gtk-cursor-blink-timeout", &seconds, nullptr);
  return std::max(seconds, 1);
}

// The caret rests by blinking once in half a day rather than by not blinking: WebKit 2.50, told
// not to blink while its caret shows, keeps drawing the page at the display's rate until the field
// loses the focus. A long period leaves the caret as it is, with no more drawing. WebKit hands the
// setting to its web processes as it changes.
void set_blinking(CaretBlink& blink, bool on) {
  if (blink.blinking == on) return;
  blink.blinking = on;
  if (!on) g_object_get(blink.settings, "gtk-cursor-blink-time", &blink.blink_ms, nullptr);
  g_object_set(blink.settings, "gtk-cursor-blink-time", on ? blink.blink_ms : kRestingBlinkMs,
               nullptr);
}

gboolean rest_when_due(gpointer) {
  CaretBlink& blink = caret_blink();
  blink.timer = 0;
  const gint64 due = blink.last_input_us + gint64{blink_seconds(blink.settings)} * G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  if (now < due) {
    // Input came meanwhile: wait out the rest of its time.
    blink.timer = g_timeout_add(static_cast<guint>((due - now) / 1000 + 1), rest_when_due, nullptr);
  } else {
    set_blinking(blink, false);
  }
  return G_SOURCE_REMOVE;
}

void note_input(CaretBlink& blink) {
  blink.last_input_us = g_get_monotonic_time();
  set_blinking(blink, true);
  const int seconds = blink_seconds(blink.settings);
  if (blink.timer == 0 && seconds < kForeverSeconds) {
    blink.timer = g_timeout_add_seconds(static_cast<guint>(seconds), rest_when_due, nullptr);
  }
}

gboolean on_input(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  note_input(caret_blink());
  return TRUE;  // stays installed
}

}  // namespace

void install_caret_blink_rest() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean wanted = TRUE;
  g_object_get(settings, "gtk-cursor-blink", &wanted, nullptr);
  if (!wanted) return;
  CaretBlink& blink = caret_blink();
  blink.settings = settings;
  // The signals are looked up on the widget class, which has to exist first; it is kept.
  g_type_class_ref(GTK_TYPE_WIDGET);
  for (const char* signal : {"key-press-event", "button-press-event", "focus-in-event"}) {
    g_signal_add_emission_hook(g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, on_input, nullptr,
                               nullptr);
  }
  // The first window's focused field blinks for its time like any other.
  note_input(blink);
}

}  // namespace torvel::shell::gtk
