#pragma once
// What a person at the screen sees of a window: its pixels, and whether it is being redrawn.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvella::test {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Screenshot {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // rows top to bottom

  Rgb at(int x, int y) const;
  // The share of pixels in the rectangle within `tolerance` of the colour on every channel.
  double share(int x0, int y0, int x1, int y1, Rgb colour, int tolerance = 6) const;
  // Distinct colours (quantised to 16 levels per channel) in the rectangle.
  std::size_t colour_count(int x0, int y0, int x1, int y1) const;
  bool write_png(const std::filesystem::path& file) const;
};

std::optional<Screenshot> capture_window(unsigned long window);

// An X server of this test's own (Xvfb) with one screen of that size in pixels; while it lives it
// is the display of the process (DISPLAY), for windows larger than the shared test display.
class OwnDisplay {
 public:
  OwnDisplay(int width, int height);
  ~OwnDisplay();
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;
  bool ok() const { return !name_.empty(); }
  const std::string& name() const { return name_; }

 private:
  int pid_ = -1;
  std::string name_;
  std::optional<std::string> previous_;
};

// Counts the redraws of a window (X Damage reports) from its creation on.
class DamageCounter {
 public:
  explicit DamageCounter(unsigned long window);
  ~DamageCounter();
  bool ok() const;
  // Damage reports received during the next `period` (what came before is forgotten).
  std::size_t count_for(std::chrono::milliseconds period);
  // Forgets the reports received so far: redrawn_within() waits for a later one.
  void forget();
  // Waits at most `limit` for a report received since the last forget() or count_for(): a redraw
  // that came before this call counts too.
  bool redrawn_within(std::chrono::milliseconds limit);

 private:
  std::size_t count_until(std::chrono::milliseconds period, std::size_t enough);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvella::test
