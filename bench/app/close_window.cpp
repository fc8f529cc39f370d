// Closes a window of the display named by DISPLAY as a window manager's close button does (the
// WM_DELETE_WINDOW message): idle_memory.sh closes Torvel's main window to the tray with it.
//   torvel_close_window_bench <title>   (exit 1 when no viewable window has that title)

#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: torvel_close_window_bench <title>\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  int closed = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      char* title = nullptr;
      XWindowAttributes attributes;
      const bool named = XFetchName(display, children[i], &title) && title != nullptr &&
                         std::strcmp(title, argv[1]) == 0;
      if (title != nullptr) XFree(title);
      if (!named || !XGetWindowAttributes(display, children[i], &attributes) ||
          attributes.map_state != IsViewable) {
        continue;
      }
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, children[i], False, NoEventMask, &event);
      ++closed;
    }
    if (children != nullptr) XFree(children);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return closed > 0 ? 0 : 1;
}
