// Stands in for a desktop panel's system tray on the display named by DISPLAY: owns the tray
// selection (_NET_SYSTEM_TRAY_S<screen>) and announces it, so a program closed to the tray stays
// running. It docks nothing. idle_memory.sh measures Torvel closed to the tray beside it.
//   torvel_tray_host_bench   (runs until killed; exit 1 when the selection is already owned)

#include <X11/Xlib.h>

#include <cstdio>
#include <string>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, name.c_str(), False);
  if (XGetSelectionOwner(display, selection) != None) {
    std::fprintf(stderr, "a tray already runs on this display\n");
    return 1;
  }
  const Window owner = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, selection, owner, CurrentTime);
  if (XGetSelectionOwner(display, selection) != owner) return 1;
  // Clients waiting for a tray learn of it from this message on the root window.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = root;
  event.xclient.message_type = XInternAtom(display, "MANAGER", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = static_cast<long>(selection);
  event.xclient.data.l[2] = static_cast<long>(owner);
  XSendEvent(display, root, False, StructureNotifyMask, &event);
  XSync(display, False);
  for (;;) {
    XNextEvent(display, &event);  // dock requests and the like are left unanswered
  }
}
