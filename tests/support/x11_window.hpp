#pragma once
// Finds a top-level window by title on the test display and asks it to close, as a window
// manager's close button does (WM_DELETE_WINDOW).
#include <chrono>
#include <optional>
#include <string>

namespace corvella::test {

struct X11WindowInfo {
  unsigned long id = 0;
  int width = 0;
  int height = 0;
};

std::optional<X11WindowInfo> find_x11_window(const std::string& title, std::chrono::milliseconds limit);
bool close_x11_window(unsigned long id);

// Keeps one connection to the test display open until the test process ends. Xvfb resets itself
// when its last client leaves, and a program that connects during that reset cannot open its
// window; a test that starts programs one after the other holds the display across them.
// Does nothing without a display. Safe to call more than once.
void hold_test_display();

}  // namespace corvella::test
