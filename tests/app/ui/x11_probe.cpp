/*
 * Looks at X windows from outside the toolkit: it copies their pixels, counts their damage
 * reports, and can run a private Xvfb. Capture and counting each open their own connection to the
 * display named by DISPLAY, so an OwnDisplay has to exist before them to serve them. Both first
 * replace the process-wide Xlib error handler, so a window that has gone gives a failed call
 * rather than the end of the process.
 */
#include "x11_probe.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

extern char** environ;

namespace corvella::test {

namespace {
// Xlib's default handler exits the process on a protocol error; Xlib ignores the value returned
// here.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }
}  // namespace

Rgb Screenshot::at(int x, int y) const {
  // Rows are packed, three bytes a pixel: in an image 10 wide, (2, 1) starts at byte 36. The
  // caller keeps x and y inside the image.
  const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

// x1 and y1 are exclusive; an empty rectangle gives 0.0 rather than a division by zero.
double Screenshot::share(int x0, int y0, int x1, int y1, Rgb c, int tol) const {
  std::size_t hit = 0, all = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      Rgb p = at(x, y);
      ++all;
      if (std::abs(p.r - c.r) <= tol && std::abs(p.g - c.g) <= tol && std::abs(p.b - c.b) <= tol) ++hit;
    }
  }
  return all ? static_cast<double>(hit) / static_cast<double>(all) : 0.0;
}

std::size_t Screenshot::colour_count(int x0, int y0, int x1, int y1) const {
  std::set<int> seen;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      Rgb p = at(x, y);
      // Packs the top four bits of each channel into one key: (255, 128, 16) becomes 0xF81.
      seen.insert((p.r >> 4) << 8 | (p.g >> 4) << 4 | (p.b >> 4));
    }
  }
  return seen.size();
}

bool Screenshot::write_png(const std::filesystem::path& file) const {
  return stbi_write_png(file.c_str(), width, height, 3, rgb.data(), width * 3) != 0;
}

std::optional<Screenshot> capture_window(unsigned long window) {
  XSetErrorHandler(ignore_x_error);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  std::optional<Screenshot> shot;
  XWindowAttributes a;
  if (XGetWindowAttributes(d, window, &a)) {
    // Null when the server refuses, as it does for an unmapped window.
    XImage* img = XGetImage(d, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (img) {
      Screenshot s;
      s.width = a.width;
      s.height = a.height;
      s.rgb.resize(static_cast<std::size_t>(a.width) * a.height * 3);
      for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
          unsigned long px = XGetPixel(img, x, y);
          std::uint8_t* o = &s.rgb[(static_cast<std::size_t>(y) * a.width + x) * 3];
          // The shifts expect red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x336699
          // gives 51, 102, 153.
          o[0] = static_cast<std::uint8_t>((px & img->red_mask) >> 16);
          o[1] = static_cast<std::uint8_t>((px & img->green_mask) >> 8);
          o[2] = static_cast<std::uint8_t>(px & img->blue_mask);
        }
      }
      XDestroyImage(img);
      shot = std::move(s);
    }
  }
  XCloseDisplay(d);
  return shot;
}

struct DamageCounter::Impl {
  Display* d = nullptr;
  Damage damage = 0;
  int event_base = 0;
};

DamageCounter::DamageCounter(unsigned long window) : impl_(std::make_unique<Impl>()) {
  XSetErrorHandler(ignore_x_error);
  impl_->d = XOpenDisplay(nullptr);
  if (!impl_->d) return;
  int error_base = 0;
  if (!XDamageQueryExtension(impl_->d, &impl_->event_base, &error_base)) return;
  // NonEmpty reports once, when the damaged region stops being empty; further drawing is silent
  // until the region is subtracted.
  impl_->damage = XDamageCreate(impl_->d, window, XDamageReportNonEmpty);
  XSync(impl_->d, False);
}

DamageCounter::~DamageCounter() {
  if (!impl_->d) return;
  if (impl_->damage) XDamageDestroy(impl_->d, impl_->damage);
  XCloseDisplay(impl_->d);
}

bool DamageCounter::ok() const { return impl_->d && impl_->damage; }

void DamageCounter::forget() {
  if (!ok()) return;
  Display* d = impl_->d;
  // Empties the region so that the next drawing reports again. The sync then brings the earlier
  // reports into the queue, where the loop discards them.
  XDamageSubtract(d, impl_->damage, None, None);
  XSync(d, False);
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
  }
}

// Drains the queue before it looks at the clock, so reports already received count even when no
// time is left.
std::size_t DamageCounter::count_until(std::chrono::milliseconds period, std::size_t enough) {
  if (!ok()) return 0;
  Display* d = impl_->d;
  std::size_t count = 0;
  auto end = std::chrono::steady_clock::now() + period;
  for (;;) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == impl_->event_base + XDamageNotify) {
        ++count;
        // Arms the next report; drawing done before this reaches the server merges into the one
        // just counted.
        XDamageSubtract(d, impl_->damage, None, None);
        XFlush(d);
      }
    }
    if (count >= enough) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
  }
  return count;
}

std::size_t DamageCounter::count_for(std::chrono::milliseconds period) {
  forget();
  // The largest size_t is out of reach, so time alone ends the count.
  return count_until(period, static_cast<std::size_t>(-1));
}

bool DamageCounter::redrawn_within(std::chrono::milliseconds limit) { return count_until(limit, 1) > 0; }

OwnDisplay::OwnDisplay(int width, int height) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  const std::string fd = std::to_string(fds[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                        "-noreset", nullptr};
  pid_t pid = -1;
  // Xvfb inherits the pipe's write end under the number in argv. The parent then closes its own
  // copy, so a server that dies gives end of file below.
  const int spawned = ::posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char* const*>(argv), environ);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return;
  }
  pid_ = pid;
  // The server writes its display number once it accepts clients.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The 20 s bound each wait for a byte, not the whole number.
  while (::poll(&p, 1, 20000) == 1) {
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) return;
  // Copied before setenv, which may invalidate the pointer from getenv.
  if (const char* d = std::getenv("DISPLAY")) previous_ = d;
  name_ = ":" + number;
  ::setenv("DISPLAY", name_.c_str(), 1);
}

OwnDisplay::~OwnDisplay() {
  if (!name_.empty()) {
    if (previous_) {
      ::setenv("DISPLAY", previous_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  // Also ends a server that started but sent no number; waitpid keeps it from staying a zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace corvella::test
