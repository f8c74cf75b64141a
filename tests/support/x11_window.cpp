#include "support/x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <thread>

namespace corvella::test {

namespace {

// Windows of other tests come and go on the shared display: a window that vanishes while it is
// being looked at is an error to skip, not a reason for Xlib's default handler to end the test.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

struct Display_ {
  Display_() { XSetErrorHandler(ignore_x_error); }
  Display* d = XOpenDisplay(nullptr);
  ~Display_() {
    if (d) XCloseDisplay(d);
  }
};

std::optional<X11WindowInfo> search(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    bool match = title == name;
    XFree(name);
    if (match) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
        return X11WindowInfo{static_cast<unsigned long>(w), a.width, a.height};
      }
    }
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<X11WindowInfo> found;
  for (unsigned int i = 0; i < n && !found; ++i) found = search(d, children[i], title);
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<X11WindowInfo> find_x11_window(const std::string& title, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    Display_ dpy;
    if (dpy.d) {
      if (auto w = search(dpy.d, DefaultRootWindow(dpy.d), title)) return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

void hold_test_display() {
  // Never closed: the connection goes with the process.
  static Display* const held = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
  (void)held;
}

bool close_x11_window(unsigned long id) {
  Display_ dpy;
  if (!dpy.d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = id;
  ev.xclient.message_type = XInternAtom(dpy.d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy.d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  Status ok = XSendEvent(dpy.d, id, False, NoEventMask, &ev);
  XFlush(dpy.d);
  return ok != 0;
}

}  // namespace corvella::test
