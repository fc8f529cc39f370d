// A small GTK window with one text entry, for the insertion tests under Xvfb. It prints
// "ready <window id>" once it has the focus, answers "text" on standard input with the entry's
// text (one line), "select <start> <end>" by selecting that range, "set <text>" by replacing the
// text, "caret <n>" by moving the caret, "stall <ms>" by answering "stalling" and then doing
// nothing for that long, and ends on end of input. With "--password" before the
// text the entry hides what it holds, as a password field does; with "--plain-below" after that
// an ordinary entry stands below it, which "focus plain" gives the focus and "plain" reads
// ("--password-below": a second password entry).

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures/gtk_line_commands.h"

namespace {

GtkWidget* entry = nullptr;
GtkWidget* plain = nullptr;  // the ordinary entry below, when asked for
bool announced = false;

gboolean on_focus(GtkWidget* window, GdkEvent*, gpointer) {
  if (!announced) {
    announced = true;
    std::printf("ready %lu\n", GDK_WINDOW_XID(gtk_widget_get_window(window)));
    std::fflush(stdout);
  }
  return FALSE;
}

void on_command(const std::string& command) {
  if (command == "text") {
    std::printf("%s\n", gtk_entry_get_text(GTK_ENTRY(entry)));
  } else if (command.rfind("select ", 0) == 0) {
    int start = 0;
    int end = 0;
    std::sscanf(command.c_str() + 7, "%d %d", &start, &end);
    gtk_editable_select_region(GTK_EDITABLE(entry), start, end);
    std::printf("selected\n");
  } else if (command.rfind("set ", 0) == 0) {
    gtk_entry_set_text(GTK_ENTRY(entry), command.c_str() + 4);
    std::printf("set\n");
  } else if (command.rfind("caret ", 0) == 0) {
    gtk_editable_set_position(GTK_EDITABLE(entry), std::atoi(command.c_str() + 6));
    std::printf("moved\n");
  } else if (command == "focus plain" && plain != nullptr) {
    gtk_widget_grab_focus(plain);
    std::printf("focused\n");
  } else if (command == "plain" && plain != nullptr) {
    std::printf("%s\n", gtk_entry_get_text(GTK_ENTRY(plain)));
  } else if (command.rfind("stall ", 0) == 0) {
    // A program busy for a while: nothing, the accessibility bus's calls included, is answered.
    std::printf("stalling\n");
    std::fflush(stdout);
    g_usleep(static_cast<gulong>(std::atoi(command.c_str() + 6)) * 1000);
    return;
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int first = 1;
  const bool password = argc > 1 && std::strcmp(argv[1], "--password") == 0;
  if (password) ++first;
  const bool plain_below = argc > first && std::strcmp(argv[first], "--plain-below") == 0;
  const bool password_below = argc > first && std::strcmp(argv[first], "--password-below") == 0;
  if (plain_below || password_below) ++first;
  const char* initial = argc > first ? argv[first] : "";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Torvel entry test");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  entry = gtk_entry_new();
  if (password) {
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
  }
  gtk_entry_set_text(GTK_ENTRY(entry), initial);
  if (plain_below || password_below) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    plain = gtk_entry_new();
    if (password_below) {
      gtk_entry_set_visibility(GTK_ENTRY(plain), FALSE);
      gtk_entry_set_input_purpose(GTK_ENTRY(plain), GTK_INPUT_PURPOSE_PASSWORD);
    }
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), plain, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
  } else {
    gtk_container_add(GTK_CONTAINER(window), entry);
  }
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
  gtk_editable_set_position(GTK_EDITABLE(entry), -1);
  // Without a window manager nobody hands out the focus: take it once mapped.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) {
                     gdk_window_focus(gtk_widget_get_window(w), GDK_CURRENT_TIME);
                     return FALSE;
                   }),
                   nullptr);
  torvel::testing::on_line_commands(on_command);
  gtk_main();
  return 0;
}
