#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>

#include "gtk_test_display.h"
#include "shell/gtk/caret_blink.h"

namespace torvel::shell::gtk {
namespace {

int blink_ms(GtkSettings* settings) {
  int ms = 0;
  g_object_get(settings, "gtk-cursor-blink-time", &ms, nullptr);
  return ms;
}

bool blinks(GtkSettings* settings) {
  gboolean on = FALSE;
  g_object_get(settings, "gtk-cursor-blink", &on, nullptr);
  return on == TRUE;
}

// Runs the main loop until `done` holds or 20 s have passed.
template <typename F>
bool spin_until(F&& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(10'000);
  }
  return done();
}

void press_a_key(GtkWidget* window) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.keyval = GDK_KEY_a;
  event->key.time = GDK_CURRENT_TIME;
  gboolean handled = FALSE;
  g_signal_emit_by_name(window, "key-press-event", event, &handled);
  gdk_event_free(event);
}

// A caret left alone stops blinking after the desktop's time-out. WebKit is told so by a period of
// half a day, not by "no blinking": told not to blink while its caret shows, WebKit 2.50 goes on
// drawing the page at the display's rate. A key gives the desktop's period back.
TEST(CaretBlinkRest, IdleCaretGetsALongPeriodAndAKeyGivesTheDesktopsBack) {
  auto display = testing::gtk_test_display();
  if (!display) GTEST_SKIP() << display.error().message;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", 1000,
               "gtk-cursor-blink-timeout", 1, nullptr);
  install_caret_blink_rest();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  press_a_key(window);
  EXPECT_EQ(blink_ms(settings), 1000);

  ASSERT_TRUE(spin_until([&] { return blink_ms(settings) != 1000; }));
  EXPECT_TRUE(blinks(settings));
  EXPECT_GE(blink_ms(settings), 60 * 60 * 1000);

  press_a_key(window);
  EXPECT_EQ(blink_ms(settings), 1000);
  EXPECT_TRUE(blinks(settings));
  // And it rests again after the next time-out.
  EXPECT_TRUE(spin_until([&] { return blink_ms(settings) != 1000; }));
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace torvel::shell::gtk
