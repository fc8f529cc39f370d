// A GTK window with one entry whose completion list opens as the user types "al", for the hotkey
// tests under Xvfb: the list closes when the window loses the keyboard focus, as completion
// lists, menus and input-method pre-edit do. It prints "ready" once it has the focus and answers
// "state" on standard input with "popup=<open|closed> focus_out=<n> focus_in=<n>", the focus
// changes counted since it started; it ends on end of input.

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "fixtures/gtk_line_commands.h"

namespace {

int focus_outs = 0;
int focus_ins = 0;
bool announced = false;

bool popup_open() {
  bool open = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP &&
        gtk_widget_get_mapped(GTK_WIDGET(window))) {
      open = true;
    }
  }
  g_list_free(windows);
  return open;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  ++focus_ins;
  if (!announced) {
    announced = true;
    std::printf("ready\n");
    std::fflush(stdout);
  }
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer) {
  ++focus_outs;
  return FALSE;
}

void on_command(const std::string& command) {
  if (command.starts_with("state")) {
    std::printf("popup=%s focus_out=%d focus_in=%d\n", popup_open() ? "open" : "closed", focus_outs,
                focus_ins);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Torvel completion test");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  GtkWidget* entry = gtk_entry_new();
  GtkListStore* words = gtk_list_store_new(1, G_TYPE_STRING);
  for (const char* word : {"alpha", "alphabet", "alpine", "altitude"}) {
    GtkTreeIter row;
    gtk_list_store_append(words, &row);
    gtk_list_store_set(words, &row, 0, word, -1);
  }
  GtkEntryCompletion* completion = gtk_entry_completion_new();
  gtk_entry_completion_set_model(completion, GTK_TREE_MODEL(words));
  gtk_entry_completion_set_text_column(completion, 0);
  gtk_entry_set_completion(GTK_ENTRY(entry), completion);
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
  torvel::testing::on_line_commands(on_command);
  gtk_main();
  return 0;
}
