// One bare WebKitGTK window showing a small page: the comparison for idle_memory.sh, measured in
// the same run as torvel_voice.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare web view");
  // The size Torvel's main window opens at: the pixels drawn are held in both programs' memory.
  gtk_window_set_default_size(GTK_WINDOW(window), 1380, 920);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body><h1>Hello</h1><p>A bare web view.</p>"
                            "<button>Button</button></body></html>",
                            "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
