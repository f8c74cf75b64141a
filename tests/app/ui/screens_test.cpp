// The main screen's blocks and overlays in a real window, each state as a person sees it; the
// screenshots are kept as test artefacts.
#include <SDL.h>
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

#include "app/kiosk_harness.hpp"
#include "app/scenes.hpp"
#include "app/ui/colour.hpp"
#include "app/ui/draw.hpp"
#include "app/ui/frame_update.hpp"
#include "core/unicode.hpp"
#include "support/fake_google.hpp"
#include "support/wait.hpp"
#include "x11_probe.hpp"

namespace corvella::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
const fs::path kArtefacts = fs::path(CORVELLA_BINARY_DIR) / "test-artefacts";

// The window of a scene. The scenes below are laid out at one point per pixel of their 1280 x 720
// window; a TV's window is laid out for 1080 points.
struct WindowShape {
  int width = 1280;
  int height = 720;
  float layout_height = 720;
};

// Shows the app in a window: `scene` sets the state on the GUI thread, then the window is drawn a
// few times and captured. Frames keep coming until the window is captured (frames drawn before
// the window was mapped, on a loaded machine, are never seen), or only the first ten when
// `then_idle`: from then on only input draws.
class SceneApp final : public GuiApp {
 public:
  SceneApp(KioskApp& app, std::function<void(KioskApp&)> scene, bool then_idle = false)
      : app_(app), scene_(std::move(scene)), then_idle_(then_idle) {}
  void update(FrameContext& frame) override {
    if (frames_ == 0) scene_(app_);
    update_frame(app_, frame);
    ++frames_;
    if (!then_idle_ || frames_ < 10) frame.request_repaint_after(30ms);
    drawn_ = frames_;
  }
  std::atomic<int> drawn_{0};

 private:
  KioskApp& app_;
  std::function<void(KioskApp&)> scene_;
  bool then_idle_;
  int frames_ = 0;
};

// Opens a window on `make`'s app, waits until it has drawn ten frames, runs `before` (input for
// the window, from another thread), captures it into test-artefacts/ui-<name>.png and closes it.
template <class App>
std::optional<test::Screenshot> capture_app(const std::string& title, const char* name,
                                            const std::function<std::unique_ptr<App>()>& make,
                                            WindowShape shape = {},
                                            const std::function<void(unsigned long)>& before = {}) {
  fs::create_directories(kArtefacts);
  std::optional<test::Screenshot> shot;
  WindowOptions options;
  options.title = title;
  options.fullscreen = false;
  options.width = shape.width;
  options.height = shape.height;
  options.layout_height = shape.layout_height;
  App* shown = nullptr;
  std::thread grabber;
  Status st = run_window(options, [&](CreationContext& ctx) -> std::unique_ptr<GuiApp> {
    prepare_toolkit();
    auto a = make();
    shown = a.get();
    grabber = std::thread([&, id = ctx.x11_window_id] {
      test::wait_until([&] { return shown->drawn_.load() >= 10; }, 10s);
      std::this_thread::sleep_for(300ms);
      if (id && before) before(static_cast<unsigned long>(*id));
      if (id) shot = test::capture_window(static_cast<unsigned long>(*id));
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    });
    return a;
  });
  if (grabber.joinable()) grabber.join();
  EXPECT_TRUE(st) << st.error().message;
  if (shot) shot->write_png(kArtefacts / (std::string("ui-") + name + ".png"));
  return shot;
}

std::optional<test::Screenshot> show(KioskApp& app, const std::function<void(KioskApp&)>& scene, const char* name,
                                     WindowShape shape = {}, const std::function<void(unsigned long)>& before = {},
                                     bool then_idle = false) {
  return capture_app<SceneApp>(
      std::string("Corvella scene ") + name, name,
      [&] { return std::make_unique<SceneApp>(app, scene, then_idle); }, shape, before);
}

// Shows a window that only paints: `paint` draws onto a black panel over the whole window.
// At a `scale` other than 1 the toolkit lays out in points of that many pixels, as on a screen
// larger than the interface's 1080 lines.
class PaintApp final : public GuiApp {
 public:
  explicit PaintApp(std::function<void()> paint, float scale = 1.0f) : paint_(std::move(paint)), scale_(scale) {}
  void update(FrameContext& frame) override {
    if (scale_ != 1.0f) {
      ImGuiIO& io = ImGui::GetIO();
      io.DisplayFramebufferScale = ImVec2(scale_, scale_);
      io.DisplaySize = ImVec2(static_cast<float>(frame.pixel_width) / scale_,
                              static_cast<float>(frame.pixel_height) / scale_);
      // The frame began at one pixel a point; its draw data takes the viewport's size.
      ImGui::GetMainViewport()->Size = ImGui::GetMainViewport()->WorkSize = io.DisplaySize;
    }
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 1));
    ImGui::Begin("paint", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImGui::GetIO().DisplaySize, IM_COL32_BLACK);
    paint_();
    ImGui::End();
    ImGui::PopStyleColor();
    ++frames_;
    frame.request_repaint_after(30ms);
    drawn_ = frames_;
  }
  std::atomic<int> drawn_{0};

 private:
  std::function<void()> paint_;
  float scale_;
  int frames_ = 0;
};

std::optional<test::Screenshot> show_painting(const std::function<void()>& paint, const char* name,
                                              float scale = 1.0f) {
  return capture_app<PaintApp>(std::string("Corvella painting ") + name, name,
                               [&] { return std::make_unique<PaintApp>(paint, scale); });
}

// An ink mask: true where a glyph covers more than half of the pixel.
struct Mask {
  int width = 0, height = 0;
  std::vector<bool> ink;
  bool at(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && ink[y * width + x]; }
};

// The ink of the screenshot in a rectangle (light text on black), cut to its bounding box.
Mask screen_ink(const test::Screenshot& shot, int x0, int y0, int x1, int y1, int threshold = 128) {
  int bx0 = x1, by0 = y1, bx1 = x0, by1 = y0;
  auto lit = [&](int x, int y) {
    test::Rgb p = shot.at(x, y);
    return p.r + p.g + p.b > 3 * threshold;
  };
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (!lit(x, y)) continue;
      bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x + 1), by1 = std::max(by1, y + 1);
    }
  }
  Mask m;
  if (bx1 <= bx0) return m;
  m.width = bx1 - bx0, m.height = by1 - by0;
  m.ink.resize(static_cast<std::size_t>(m.width) * m.height);
  for (int y = 0; y < m.height; ++y) {
    for (int x = 0; x < m.width; ++x) m.ink[y * m.width + x] = lit(bx0 + x, by0 + y);
  }
  return m;
}

// FreeType's rendering of a text in one font at a pixel em size, one glyph after the other on
// whole-pixel advances (no shaping), cut to its bounding box.
Mask freetype_ink(const std::string& file, int index, const std::string& text, int em) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  Mask m;
  if (FT_Init_FreeType(&lib) != 0) return m;
  if (FT_New_Face(lib, file.c_str(), index, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, em) == 0) {
    const int w = em * 40, h = em * 3, base = em * 2;
    std::vector<unsigned char> canvas(static_cast<std::size_t>(w) * h, 0);
    int pen = em;
    std::size_t pos = 0;
    while (pos < text.size()) {
      char32_t c = unicode::next_code_point(text, pos);
      if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) continue;
      const FT_GlyphSlot g = face->glyph;
      for (unsigned y = 0; y < g->bitmap.rows; ++y) {
        for (unsigned x = 0; x < g->bitmap.width; ++x) {
          int cx = pen + g->bitmap_left + static_cast<int>(x), cy = base - g->bitmap_top + static_cast<int>(y);
          if (cx >= 0 && cy >= 0 && cx < w && cy < h) {
            auto& v = canvas[static_cast<std::size_t>(cy) * w + cx];
            v = std::max(v, g->bitmap.buffer[y * g->bitmap.pitch + x]);
          }
        }
      }
      pen += static_cast<int>(std::lround(g->advance.x / 64.0));
    }
    int bx0 = w, by0 = h, bx1 = 0, by1 = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (canvas[static_cast<std::size_t>(y) * w + x] <= 128) continue;
        bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x + 1), by1 = std::max(by1, y + 1);
      }
    }
    if (bx1 > bx0) {
      m.width = bx1 - bx0, m.height = by1 - by0;
      m.ink.resize(static_cast<std::size_t>(m.width) * m.height);
      for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x) {
          m.ink[y * m.width + x] = canvas[static_cast<std::size_t>(by0 + y) * w + bx0 + x] > 128;
        }
      }
    }
  }
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return m;
}

// Intersection over union of two masks laid on each other, at the best shift of up to 2 pixels.
double overlap(const Mask& a, const Mask& b) {
  double best = 0;
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      int both = 0, either = 0;
      for (int y = -2; y < std::max(a.height, b.height) + 2; ++y) {
        for (int x = -2; x < std::max(a.width, b.width) + 2; ++x) {
          bool p = a.at(x, y), q = b.at(x + dx, y + dy);
          both += p && q;
          either += p || q;
        }
      }
      if (either > 0) best = std::max(best, static_cast<double>(both) / either);
    }
  }
  return best;
}

const std::string kNoto = "/usr/share/fonts/truetype/noto/";

// Pango's rendering of a text (HarfBuzz and FreeType, unhinted like ours) in a font family at a
// pixel size, light on black, cut to its bounding box; an empty mask when pango-view fails.
Mask pango_ink(const std::string& text, const std::string& family, int px, int threshold = 128) {
  Mask m;
  const fs::path dir = fs::temp_directory_path() / ("corvella-pango-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path text_file = dir / "text.txt", png = dir / "text.png", pgm = dir / "text.pgm";
  std::ofstream(text_file) << text;
  const std::string command = "pango-view -q --dpi=72 --hinting=none --hint-metrics=off --background=black "
                              "--foreground=white --margin=8 --font='" + family + " " + std::to_string(px) +
                              "px' -o '" + png.string() + "' '" + text_file.string() + "' && convert '" +
                              png.string() + "' -colorspace gray '" + pgm.string() + "'";
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(pgm, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    std::vector<unsigned char> px_data(static_cast<std::size_t>(w) * h);
    in.read(reinterpret_cast<char*>(px_data.data()), static_cast<std::streamsize>(px_data.size()));
    int bx0 = w, by0 = h, bx1 = 0, by1 = 0;
    auto lit = [&](int x, int y) { return px_data[static_cast<std::size_t>(y) * w + x] > threshold; };
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (!lit(x, y)) continue;
        bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x + 1), by1 = std::max(by1, y + 1);
      }
    }
    if (magic == "P5" && bx1 > bx0) {
      m.width = bx1 - bx0, m.height = by1 - by0;
      m.ink.resize(static_cast<std::size_t>(m.width) * m.height);
      for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x) m.ink[y * m.width + x] = lit(bx0 + x, by0 + y);
      }
    }
  }
  fs::remove_all(dir);
  return m;
}

// overlap() for long lines: each slice of 24 columns laid on the other mask at its own best shift
// of up to 4 pixels across and 2 down, so that rounding that adds up along a line does not count,
// while a glyph out of its place (a vowel sign after its consonant instead of before) does.
double local_overlap(const Mask& a, const Mask& b) {
  constexpr int kSlice = 24;
  double both_sum = 0, either_sum = 0;
  const int width = std::max(a.width, b.width);
  for (int x0 = 0; x0 < width; x0 += kSlice) {
    int best_both = 0, best_either = 1;
    bool first = true;
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -4; dx <= 4; ++dx) {
        int both = 0, either = 0;
        for (int y = -2; y < std::max(a.height, b.height) + 2; ++y) {
          for (int x = x0; x < x0 + kSlice; ++x) {
            bool p = a.at(x, y), q = b.at(x + dx, y + dy);
            both += p && q;
            either += p || q;
          }
        }
        if (either == 0) continue;
        if (first || static_cast<double>(both) / either > static_cast<double>(best_both) / best_either) {
          best_both = both, best_either = either, first = false;
        }
      }
    }
    if (!first) both_sum += best_both, either_sum += best_either;
  }
  return either_sum > 0 ? both_sum / either_sum : 0;
}

TEST(TextScreens, EveryScriptIsDrawnInItsOwnLetters) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
  // Each text and the font family Pango draws it in. Texts that need shaping also name the file
  // of that font: the same glyphs drawn one after the other, unshaped, must look less like Pango's.
  struct Case {
    std::string text, family, unshaped_file;
  } cases[] = {
      {"Жара", "Noto Sans", ""},
      {"Ο Θίασος", "Noto Sans", ""},
      {"Așa Țară", "Noto Sans", ""},
      {"Người mẹ", "Noto Sans", ""},
      {"東京物語", "Noto Sans CJK JP", ""},
      {"기생충", "Noto Sans CJK KR", ""},
      {"ירושלים", "Noto Sans Hebrew", ""},
      {"السلام", "Noto Sans Arabic", kNoto + "NotoSansArabic-Regular.ttf"},
      {"القاهرة", "Noto Sans Arabic", kNoto + "NotoSansArabic-Regular.ttf"},
      // Letters of the Arabic Supplement block, which have no presentation forms to map to.
      {"ݐݑݒ ݓݔ", "Noto Sans Arabic", kNoto + "NotoSansArabic-Regular.ttf"},
      {"दिलवाले दुल्हनिया ले जाएंगे", "Noto Sans Devanagari", kNoto + "NotoSansDevanagari-Regular.ttf"},
      {"கொண்டாட்டம் பொன்னியின் செல்வன்", "Noto Sans Tamil", kNoto + "NotoSansTamil-Regular.ttf"},
      {"পথের পাঁচালী", "Noto Sans Bengali", kNoto + "NotoSansBengali-Regular.ttf"},
      {"🎄 Kerst", "Noto Sans", ""},
      {"🎅 🇳🇱 1️⃣", "Noto Sans", ""},
  };
  constexpr float kEm = 24;
  constexpr int kRows = 8;
  auto place = [](std::size_t i) {
    return ImVec2(i < kRows ? 40.0f : 660.0f, 20.0f + 80.0f * static_cast<float>(i % kRows));
  };
  auto shot = show_painting([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < std::size(cases); ++i) draw_text(dl, place(i), cases[i].text, kEm, kWhite);
  }, "scripts");
  ASSERT_TRUE(shot);
  const Mask placeholder = freetype_ink(kNoto + "NotoSans-Regular.ttf", 0, "????", 24);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ImVec2 at = place(i);
    const int x = static_cast<int>(at.x), top = static_cast<int>(at.y);
    Mask drawn = screen_ink(*shot, x - 20, top - 8, x + 590, top + 60);
    Mask expected = pango_ink(cases[i].text, cases[i].family, 24);
    ASSERT_GT(expected.width, 0) << cases[i].text;
    const double same = local_overlap(drawn, expected);
    EXPECT_GT(same, 0.7) << cases[i].text << ": drawn " << drawn.width << " x " << drawn.height << ", Pango "
                         << expected.width << " x " << expected.height;
    EXPECT_LT(local_overlap(drawn, placeholder), same) << cases[i].text;
    if (!cases[i].unshaped_file.empty()) {
      const double unshaped = local_overlap(drawn, freetype_ink(cases[i].unshaped_file, 0, cases[i].text, 24));
      EXPECT_GT(same, unshaped + 0.1) << cases[i].text << ": unshaped " << unshaped << ", shaped " << same;
    }
  }
}

// The widest run of empty columns inside a mask: the space between two words.
int widest_gap(const Mask& m) {
  int widest = 0, run = 0;
  for (int x = 0; x < m.width; ++x) {
    bool empty = true;
    for (int y = 0; y < m.height && empty; ++y) empty = !m.at(x, y);
    run = empty ? run + 1 : 0;
    widest = std::max(widest, run);
  }
  return widest;
}

// Ink drawn where Pango has none: the pixels of `drawn` with no pixel of `reference` within one
// pixel, each slice of 24 columns at the shift (up to 4 across, 2 down) that leaves the fewest.
// The thin lines that the edge of a neighbouring glyph in the atlas leaves when sampled are such ink.
int stray_ink(const Mask& drawn, const Mask& reference) {
  constexpr int kSlice = 24;
  int total = 0;
  for (int x0 = 0; x0 < drawn.width; x0 += kSlice) {
    int fewest = -1;
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -4; dx <= 4; ++dx) {
        int stray = 0;
        for (int y = 0; y < drawn.height; ++y) {
          for (int x = x0; x < std::min(drawn.width, x0 + kSlice); ++x) {
            if (!drawn.at(x, y)) continue;
            bool near = false;
            for (int ny = -1; ny <= 1 && !near; ++ny) {
              for (int nx = -1; nx <= 1 && !near; ++nx) near = reference.at(x + dx + nx, y + dy + ny);
            }
            stray += !near;
          }
        }
        if (fewest < 0 || stray < fewest) fewest = stray;
      }
    }
    total += std::max(0, fewest);
  }
  return total;
}

TEST(TextScreens, GlyphEdgesAreCleanAtEverySize) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
  const std::pair<std::string, std::string> texts[] = {
      {"chiều", "Noto Sans"}, {"از", "Noto Sans Arabic"}, {"of an", "Noto Sans"}, {"ở Hà", "Noto Sans"}};
  const float sizes[] = {12, 13, 15, 17, 22};
  auto place = [](std::size_t t, std::size_t s) {
    return ImVec2(40.0f + 300.0f * static_cast<float>(t), 30.0f + 60.0f * static_cast<float>(s));
  };
  auto shot = show_painting([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (std::size_t t = 0; t < std::size(texts); ++t) {
      for (std::size_t s = 0; s < std::size(sizes); ++s) draw_text(dl, place(t, s), texts[t].first, sizes[s], kWhite);
    }
  }, "glyph-edges");
  ASSERT_TRUE(shot);
  for (std::size_t t = 0; t < std::size(texts); ++t) {
    for (std::size_t s = 0; s < std::size(sizes); ++s) {
      const ImVec2 at = place(t, s);
      const int x = static_cast<int>(at.x), top = static_cast<int>(at.y);
      const int px = static_cast<int>(std::lround(sizes[s]));
      const std::string what = texts[t].first + " at " + std::to_string(sizes[s]);
      if (sizes[s] != static_cast<float>(px)) continue;  // Pango's sizes here are whole pixels
      EXPECT_LE(stray_ink(screen_ink(*shot, x - 10, top - 8, x + 260, top + 50, 40),
                          pango_ink(texts[t].first, texts[t].second, px, 8)),
                2)
          << what;
      const Mask drawn = screen_ink(*shot, x - 10, top - 8, x + 260, top + 50);
      const Mask expected = pango_ink(texts[t].first, texts[t].second, px);
      if (texts[t].first == "ở Hà" || texts[t].first == "of an") {
        EXPECT_GE(widest_gap(drawn), widest_gap(expected) - 1) << what;
      }
    }
  }
}

// On a screen of twice the interface's lines every point is two pixels: a text is rasterised at
// twice its size, as sharp as that size drawn at one pixel a point, pixel for pixel.
TEST(TextScreens, TextAtTwiceTheScaleIsDrawnAtTwiceTheSize) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
  const std::string texts[] = {"Hamburgefonstiv ở Hà", "दिलवाले दुल्हनिया", "🎄 Kerst"};
  auto paint = [&](float em, float step, float x) {
    return [=, &texts] {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      for (std::size_t i = 0; i < std::size(texts); ++i) {
        draw_text(dl, ImVec2(x, step * (1.0f + static_cast<float>(i))), texts[i], em, kWhite);
      }
    };
  };
  auto doubled = show_painting(paint(12, 40, 20), "scale-2", 2.0f);
  auto large = show_painting(paint(24, 80, 40), "scale-1");
  ASSERT_TRUE(doubled && large);
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const int top = 80 * static_cast<int>(1 + i) - 10;
    const Mask a = screen_ink(*doubled, 20, top, 1200, top + 60), b = screen_ink(*large, 20, top, 1200, top + 60);
    ASSERT_GT(b.width, 0) << texts[i];
    EXPECT_EQ(a.width, b.width) << texts[i];
    EXPECT_EQ(a.height, b.height) << texts[i];
    EXPECT_GT(overlap(a, b), 0.98) << texts[i];
  }
}

TEST(TextScreens, BoldAndItalicAreDrawnInTheirFaces) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
  const std::string text = "Hamburgefonstiv";
  const std::pair<Face, std::string> faces[] = {{Face::Regular, "NotoSans-Regular.ttf"},
                                                {Face::Bold, "NotoSans-Bold.ttf"},
                                                {Face::Italic, "NotoSans-Italic.ttf"}};
  auto shot = show_painting([&] {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < std::size(faces); ++i) {
      draw_text(dl, ImVec2(40, 20 + 60 * static_cast<float>(i)), text, 24, kWhite, faces[i].first);
    }
  }, "faces");
  ASSERT_TRUE(shot);
  for (std::size_t i = 0; i < std::size(faces); ++i) {
    const int top = 20 + 60 * static_cast<int>(i);
    Mask drawn = screen_ink(*shot, 20, top - 8, 1200, top + 50);
    double own = overlap(drawn, freetype_ink(kNoto + faces[i].second, 0, text, 24));
    EXPECT_GT(own, 0.6) << faces[i].second;
    for (std::size_t j = 0; j < std::size(faces); ++j) {
      if (j == i) continue;
      EXPECT_LT(overlap(drawn, freetype_ink(kNoto + faces[j].second, 0, text, 24)), own - 0.1)
          << faces[i].second << " against " << faces[j].second;
    }
  }
}

class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
    // The harness's library load ends (its server has no library); the scenes set the state.
    ASSERT_TRUE(harness_.drain_until([&] { return !harness_.app().library_loading; }));
    harness_.app().library_error.reset();
  }
  void TearDown() override {
    // No transfer may outlive the harness's run time: let the artwork loads end first.
    test::wait_until([&] {
      harness_.app().image_cache.update({}, [](const DecodedImage&, const std::string&) { return TextureHandle(); });
      return harness_.app().image_cache.loading_count() == 0;
    });
  }
  test::KioskHarness harness_{test::HarnessOptions{.hang_library = false, .with_mpv = false}};
};

TEST_F(Screens, LoadingAndLibraryError) {
  auto loading = show(harness_.app(), [](KioskApp& a) { a.library_loading = true; }, "loading");
  ASSERT_TRUE(loading);
  // "Bibliotheken synchroniseren..." in #00AEF0, centred in the content panel, and nothing else.
  EXPECT_GT(loading->share(560, 360, 1000, 400, {0x00, 0xAE, 0xF0}, 40), 0.03);
  EXPECT_GT(loading->share(240, 30, 1260, 300, {0x0A, 0x0E, 0x14}, 2), 0.99);

  auto failed = show(harness_.app(), [](KioskApp& a) {
    a.library_loading = false;
    a.library_error = "error sending request";
  }, "library-error");
  ASSERT_TRUE(failed);
  EXPECT_GT(failed->share(560, 320, 1000, 380, {0xEF, 0x44, 0x44}, 40), 0.02);
}

TEST_F(Screens, BannersAndFolderHeader) {
  harness_.set_player(PlaybackState::Playing, "Een hele lange filmtitel");
  {
    // The player still reports the error the popup showed before: the banner stays.
    auto status = harness_.app().player->status().try_lock();
    ASSERT_TRUE(status);
    (*status)->error = "Afspeelfout: loading failed";
    (*status)->muted = true;
    (*status)->position = 3725;
    (*status)->duration = 7200;
  }
  auto shot = show(harness_.app(), [](KioskApp& a) {
    a.library_loading = false;
    a.was_playing = true;  // the user left the playback view of this title
    a.last_playing_title = "Een hele lange filmtitel";
    a.last_player_error = "Afspeelfout: loading failed";
    a.section = kFilmsSection;
    a.folder_stack = {{"a", "A"}, {"b", "B"}, {"c", "C"}};
    a.folder_items = test::items(7, "Movie", "film");
  }, "banners");
  ASSERT_TRUE(shot);
  EXPECT_FALSE(harness_.app().error_popup);
  // The red error banner at the top, then the now-playing banner with its cyan outline.
  EXPECT_GT(shot->share(260, 24, 400, 56, {0xB4, 0x28, 0x28}, 3), 0.8);
  EXPECT_GT(shot->share(800, 80, 900, 110, {0x12, 0x1C, 0x2C}, 3), 0.5);
  EXPECT_GT(shot->share(248, 74, 1252, 75, {0x00, 0xA4, 0xDC}, 40), 0.8);
  // The folder row: "📂 A  ❯  B  ❯  C" in cyan.
  EXPECT_GT(shot->share(440, 130, 800, 165, {0x00, 0xB8, 0xF5}, 40), 0.01);
}

TEST_F(Screens, ErrorPopupOverTheDashboard) {
  auto shot = show(harness_.app(), [](KioskApp& a) {
    a.library_loading = false;
    a.library.latest_movies = test::items(5, "Movie", "film");
    a.error_popup = "Kan het item niet openen: de server antwoordde 500 Internal Server Error.";
  }, "error-popup");
  ASSERT_TRUE(shot);
  // The backdrop darkens the sidebar (#10141C at 205/255 black over it).
  test::Rgb dark = shot->at(100, 650);
  EXPECT_LE(dark.r + dark.g + dark.b, 18);
  // The card 1280 x 0.72 = 720 wide is centred, filled #161A23, its top at 360 - 160.
  EXPECT_GT(shot->share(300, 215, 980, 225, {0x16, 0x1A, 0x23}, 3), 0.5);
  EXPECT_GT(shot->share(279, 260, 282, 300, {0xEB, 0x41, 0x41}, 40), 0.3);  // its red outline
  EXPECT_LT(shot->share(270, 260, 276, 300, {0xEB, 0x41, 0x41}, 40), 0.1);  // nothing left of it
  // The OK button in #DC3232 (also under the hidden pointer, which rests on it), centred.
  EXPECT_GT(shot->share(560, 345, 720, 350, {0xDC, 0x32, 0x32}, 3), 0.5);
}

TEST_F(Screens, YouTubeLinkingCardAndLinkedRows) {
  const DeviceCodeResponse code{"dev-1", "WXYZ-1234", "https://www.google.com/device", 1800, 5};
  auto youtube = [](KioskApp& a) {
    a.library_loading = false;
    a.section = kYouTubeSection;
    a.focus = FocusArea::Content;
  };
  auto start = show(harness_.app(), youtube, "youtube-start");
  // Under a loaded machine the first window of a test process has come out black now and then;
  // the same scene once more is what a person would see.
  if (start && start->colour_count(0, 0, 1280, 720) < 2) start = show(harness_.app(), youtube, "youtube-start");
  auto shown = show(harness_.app(), [&](KioskApp& a) {
    youtube(a);
    a.device_code = code;
  }, "youtube-code");
  auto failed = show(harness_.app(), [&](KioskApp& a) {
    youtube(a);
    a.device_code.reset();
    a.youtube_auth_error = "YouTube koppelen mislukt: 403 Forbidden (access_denied)";
  }, "youtube-error");
  auto linked = show(harness_.app(), [&](KioskApp& a) {
    youtube(a);
    a.youtube_authed = true;
    a.youtube_screen = YouTubeScreen::Search;
    a.youtube_search_query = "pax met -";
    a.youtube_loading = true;
  }, "youtube-search");
  ASSERT_TRUE(start && shown && failed && linked);
  // The card (#121822), 680 wide, centred in the content panel, its top 32 below the margin.
  for (const auto* shot : {&*start, &*shown, &*failed}) {
    EXPECT_GT(shot->share(420, 56, 1080, 100, {0x12, 0x18, 0x22}, 3), 0.6);
    EXPECT_LT(shot->share(380, 56, 405, 100, {0x12, 0x18, 0x22}, 3), 0.1);
  }
  // Start: the focused link button; the code: the yellow user code and the red cancel button;
  // the failure: the red title and the blue retry button.
  EXPECT_GT(start->share(420, 100, 1080, 400, {0x00, 0xB8, 0xF5}, 6), 0.02);
  EXPECT_GT(shown->share(420, 100, 1080, 400, {0xFF, 0xD7, 0x00}, 30), 0.002);
  EXPECT_GT(shown->share(420, 100, 1080, 410, {0xB4, 0x28, 0x28}, 6), 0.01);
  EXPECT_GT(failed->share(420, 100, 1080, 400, {0xFF, 0x64, 0x64}, 30), 0.001);
  EXPECT_GT(failed->share(420, 100, 1080, 400, {0x00, 0xA4, 0xDC}, 6), 0.01);
  // Linked: no card; the search field's frame under the menu row, its button inside the panel.
  EXPECT_LT(linked->share(420, 56, 1080, 100, {0x12, 0x18, 0x22}, 3), 0.3);
  EXPECT_GT(linked->share(1254, 56, 1280, 90, {0x0A, 0x0E, 0x14}, 2), 0.8) << "the search button spills over";
}

// The share of strongly coloured pixels (the colour emoji's own colours) in a rectangle.
double saturated_share(const test::Screenshot& shot, int x0, int y0, int x1, int y1) {
  int n = 0, total = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x, ++total) {
      test::Rgb p = shot.at(x, y);
      n += std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 90;
    }
  }
  return total ? static_cast<double>(n) / total : 0;
}

TEST_F(Screens, PlaybackSymbolsTakeTheColoursGivenThem) {
  auto playing = [](const char* title) {
    return [title](KioskApp& a) {
      a.library_loading = false;
      a.playback_view = true;
      a.osd_visible = true;
      a.osd_button = 2;
      a.was_playing = true;
      a.last_playing_title = title;
    };
  };
  harness_.set_player(PlaybackState::Playing, "Liedje", "audio", "Artiest");
  auto audio = show(harness_.app(), playing("Liedje"), "symbols-audio");
  harness_.set_player(PlaybackState::Playing, "Film", "video");
  auto video = show(harness_.app(), playing("Film"), "symbols-video");
  ASSERT_TRUE(audio && video);
  const int h = 720;
  // The audio card's 🎵 (its box centred on (640, 236)) and the art box's 🎵 in (0, 200, 255);
  // in video mode the art box's 🎞 in (255, 195, 25).
  EXPECT_GT(audio->share(595, 191, 685, 281, {0, 200, 255}, 50), 0.03);
  EXPECT_GT(audio->share(50, h - 98, 103, h - 45, {0, 200, 255}, 50), 0.03);
  EXPECT_GT(video->share(50, h - 98, 103, h - 45, {255, 195, 25}, 50), 0.03);
  // The ten buttons' icons: the focused one (2) white, the others (220, 230, 245); none in the
  // emoji's colours.
  for (int i = 0; i < 10; ++i) {
    const int x = i < 6 ? 144 + 37 * i : 1104 + 37 * (i - 6);
    const int cx = x + 15, cy = h - 27;
    const test::Rgb icon = i == 2 ? test::Rgb{255, 255, 255} : test::Rgb{220, 230, 245};
    for (const auto* shot : {&*audio, &*video}) {
      EXPECT_GT(shot->share(cx - 9, cy - 9, cx + 9, cy + 9, icon, 90), 0.02) << "button " << i;
      EXPECT_LT(saturated_share(*shot, cx - 9, cy - 9, cx + 9, cy + 9), 0.03) << "button " << i;
    }
  }
}

// Every message a task sends to the interface is drawn when it arrives: with no input and nothing
// else asking for frames, each kind sent from another thread gives a frame within 100 ms.
class CountingApp final : public GuiApp {
 public:
  explicit CountingApp(KioskApp& app) : app_(app) {}
  void update(FrameContext& frame) override {
    frames.fetch_add(1);
    update_frame(app_, frame);
  }
  std::atomic<std::size_t> frames{0};

 private:
  KioskApp& app_;
};

TEST_F(Screens, EveryTaskMessageIsDrawnWhenItArrives) {
  KioskApp& app = harness_.app();
  app.library_loading = false;
  // The answers belong to no request of this app: they change nothing on the screen, and still
  // each one has to be looked at.
  const DeviceCodeResponse code{"dev-1", "WXYZ-1234", "https://www.google.com/device", 1800, 5};
  std::vector<std::pair<std::string, std::function<AppEvent()>>> kinds = {
      {"LibraryLoaded", [] { return app_event::LibraryLoaded{MediaLibrary{}}; }},
      {"FolderLoaded", [] { return app_event::FolderLoaded{99, "f", "Map", {}}; }},
      {"YouTubeAuthState", [] { return app_event::YouTubeAuthState{false}; }},
      {"DeviceCode", [code] { return app_event::DeviceCode{99, code}; }},
      {"YouTubeAuthDone", [] { return app_event::YouTubeAuthDone{99, ok_status()}; }},
      {"FeedLoaded", [] { return app_event::FeedLoaded{std::vector<MediaItem>{}}; }},
      {"SubscriptionsLoaded", [] { return app_event::SubscriptionsLoaded{std::vector<MediaItem>{}}; }},
      {"ChannelVideosLoaded", [] { return app_event::ChannelVideosLoaded{99, "Kanaal", {}}; }},
      {"SearchResults", [] { return app_event::SearchResults{99, std::vector<MediaItem>{}}; }},
      {"ShowError", [] { return app_event::ShowError{app_event::ShowError::Origin::Other, 0, "Fout"}; }},
      {"LibraryError", [] { return app_event::LibraryError{"error sending request"}; }},
      {"ShowPhoto", [] { return app_event::ShowPhoto{99, "Foto", "http://127.0.0.1:9/foto.jpg"}; }},
  };
  std::vector<std::string> late;
  std::vector<std::string> never_idle;
  std::size_t burst_frames = 0;
  const AppEventSender sender = app.event_tx;
  WindowOptions options;
  options.title = "Corvella task messages";
  options.fullscreen = false;
  options.layout_height = 720;
  CountingApp* counting = nullptr;
  std::thread driver;
  Status st = run_window(options, [&](CreationContext&) -> std::unique_ptr<GuiApp> {
    prepare_toolkit();
    auto a = std::make_unique<CountingApp>(app);
    counting = a.get();
    driver = std::thread([&] {
      auto frames_during = [&](std::chrono::milliseconds period) {
        std::size_t before = counting->frames.load();
        std::this_thread::sleep_for(period);
        return counting->frames.load() - before;
      };
      test::wait_until([&] { return counting->frames.load() > 0; }, 10s);
      for (auto& [name, make] : kinds) {
        // The window's own events and the last message's frames are done first.
        if (!test::wait_until([&] { return frames_during(300ms) == 0; }, 10s, 0ms)) never_idle.push_back(name);
        const std::size_t before = counting->frames.load();
        sender.send(make());
        if (!test::wait_until([&] { return counting->frames.load() > before; }, 100ms, 1ms)) late.push_back(name);
      }
      // A burst folds into a frame or two (each applied message asks for one more).
      if (!test::wait_until([&] { return frames_during(300ms) == 0; }, 10s, 0ms)) never_idle.push_back("burst");
      const std::size_t before = counting->frames.load();
      for (int i = 0; i < 200; ++i) sender.send(app_event::FeedLoaded{std::vector<MediaItem>{}});
      std::this_thread::sleep_for(300ms);
      burst_frames = counting->frames.load() - before;
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    });
    return a;
  });
  if (driver.joinable()) driver.join();
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_TRUE(never_idle.empty()) << never_idle.front();
  EXPECT_EQ(late, std::vector<std::string>{});
  EXPECT_GE(burst_frames, 1u);
  EXPECT_LE(burst_frames, 5u);
}

// The failures of the YouTube reads as a person sees them: the popup with the read's error over
// the lists that were shown, and the linking card when Google no longer renews the session.
TEST(YouTubeFailureScreens, PopupOverTheListsAndTheLinkingCard) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
  test::KioskHarness h{test::HarnessOptions{.hang_library = false, .linked_youtube = true, .with_mpv = false}};
  ASSERT_TRUE(h.drain_until([&] { return !h.app().library_loading; }));
  KioskApp& app = h.app();
  app.library_error.reset();
  auto youtube = [](KioskApp& a) {
    a.section = kYouTubeSection;
    a.focus = FocusArea::Content;
  };
  test::youtube_linked(app);
  app.youtube_feed = test::items(3, "YouTubeVideo", "Eerder getoond");
  h.google().on("GET", "/youtube/v3/subscriptions",
                test::FakeResponse::json(test::google::list({test::google::subscription("UCa", "Alfa")})));
  h.google().on("GET", "/youtube/v3/playlistItems", test::FakeResponse::text("kapot", 500));
  app.refresh_youtube_data();
  // The refresh's end (the start-up load may still be waiting for Google).
  ASSERT_TRUE(h.drain_until([&] { return app.youtube_refreshes == 0; }));
  ASSERT_EQ(app.error_popup, "YouTube API fout (500 Internal Server Error): kapot");
  auto feed_failed = show(app, youtube, "youtube-feed-failed");

  app.error_popup.reset();
  h.google().on("GET", "/youtube/v3/subscriptions", test::FakeResponse::text("{nee", 200));
  app.refresh_youtube_data();
  ASSERT_TRUE(h.drain_until([&] { return app.youtube_refreshes == 0; }));
  ASSERT_TRUE(app.error_popup && app.error_popup->starts_with("JSON parse fout: "));
  auto subscriptions_failed = show(app, youtube, "youtube-subscriptions-failed");
  // Each time the list shown before stays.
  EXPECT_EQ(app.youtube_feed.size(), 3u);

  std::ofstream(h.token_file()) << token_file_text(StoredToken{"ya29.old", "1//gone", current_timestamp() - 10, "Bearer"});
  h.google().on("POST", "/token", test::google::invalid_grant());
  h.rebuild();
  ASSERT_TRUE(h.drain_until([&] { return !h.app().library_loading && h.app().youtube_auth_error.has_value(); }));
  h.app().library_error.reset();
  auto refused = show(h.app(), youtube, "youtube-session-refused");

  ASSERT_TRUE(feed_failed && subscriptions_failed && refused);
  for (const auto* shot : {&*feed_failed, &*subscriptions_failed}) {
    // The popup's card with its red outline and OK button over the YouTube screen.
    EXPECT_GT(shot->share(300, 215, 980, 225, {0x16, 0x1A, 0x23}, 3), 0.5);
    EXPECT_GT(shot->share(560, 345, 720, 350, {0xDC, 0x32, 0x32}, 3), 0.5);
  }
  // The linking card's failure screen: its red title and the blue retry button.
  EXPECT_GT(refused->share(420, 56, 1080, 100, {0x12, 0x18, 0x22}, 3), 0.6);
  EXPECT_GT(refused->share(420, 100, 1080, 400, {0xFF, 0x64, 0x64}, 30), 0.001);
  EXPECT_GT(refused->share(420, 100, 1080, 400, {0x00, 0xA4, 0xDC}, 6), 0.01);
}

// The interface is laid out for a screen 1080 points high whatever its pixels: a TV at 3840 x 2160
// shows what one at 1920 x 1080 shows, at twice the size, and a click lands on what is seen there.
TEST_F(Screens, ATvAt4kShowsWhatATvAt1080Shows) {
  test::OwnDisplay display(3840, 2160);
  ASSERT_TRUE(display.ok());
  KioskApp& app = harness_.app();
  auto scene = [](KioskApp& a) {
    a.library_loading = false;
    test::grid(a, kFilmsSection);
  };
  auto hd = show(app, scene, "films-1080", {1920, 1080, 1080});
  // The first window on a new display has come out black now and then on a loaded machine.
  if (hd && hd->colour_count(0, 0, 1920, 1080) < 2) hd = show(app, scene, "films-1080", {1920, 1080, 1080});
  auto uhd = show(app, scene, "films-2160", {3840, 2160, 1080});
  ASSERT_TRUE(hd && uhd);
  ASSERT_EQ(uhd->width, 3840);
  ASSERT_EQ(uhd->height, 2160);
  // The sidebar is 220 points wide: 440 pixels here.
  EXPECT_GT(uhd->share(0, 1200, 436, 2160, {0x10, 0x14, 0x1C}), 0.95);
  EXPECT_GT(uhd->share(444, 2000, 3840, 2160, {0x0A, 0x0E, 0x14}), 0.95);
  // Each 2 x 2 block of the large picture is the small one's pixel, but for some edges of what is
  // drawn (of the text above all: 0.03 % of the pixels when its glyphs are the same ones scaled).
  std::size_t differing = 0;
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      int r = 0, g = 0, b = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const test::Rgb p = uhd->at(2 * x + dx, 2 * y + dy);
          r += p.r, g += p.g, b += p.b;
        }
      }
      const test::Rgb q = hd->at(x, y);
      differing += std::max({std::abs(r / 4 - q.r), std::abs(g / 4 - q.g), std::abs(b / 4 - q.b)}) > 48;
    }
  }
  EXPECT_LT(static_cast<double>(differing) / (1920.0 * 1080.0), 0.01) << differing << " pixels differ";

  // The fourth card of the first row spans 776 to 936 points across and 240 to 526 down: a click at
  // its centre in pixels selects it.
  auto clicked = show(app, scene, "films-2160-click", {3840, 2160, 1080}, [](unsigned long window) {
    const std::string cmd = "xdotool mousemove --window " + std::to_string(window) + " 1712 766 click 1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::this_thread::sleep_for(500ms);
  });
  ASSERT_TRUE(clicked);
  EXPECT_EQ(app.selected, 3u);
}

// The row under the pointer is lit while the pointer is there, and only then: once it has moved
// away, nothing beside the focus (here the play-all button) looks selected. The pointer moves on a
// display of the test's own, where it crosses no other test's window.
TEST_F(Screens, TheAlbumRowUnderThePointerIsLitOnlyWhileItIsThere) {
  test::OwnDisplay display(1280, 720);
  ASSERT_TRUE(display.ok());
  KioskApp& app = harness_.app();
  std::optional<test::Screenshot> hovered;
  auto shot = show(app, [](KioskApp& a) {
    a.library_loading = false;
    test::album(a, 0);
    a.folder_items = test::items(8, "Audio", "track");
  }, "album-pointer", {}, [&](unsigned long window) {
    auto move = [window](int x, int y) {
      const std::string cmd = "xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                              std::to_string(y);
      EXPECT_EQ(std::system(cmd.c_str()), 0);
      std::this_thread::sleep_for(400ms);
    };
    move(900, 500);
    hovered = test::capture_window(window);
    move(330, 340);  // over the cover
  }, true);
  ASSERT_TRUE(shot && hovered);
  hovered->write_png(kArtefacts / "ui-album-pointer-on-row.png");
  // The hover fill, white at 10/255 over the panel's #0A0E14, in the track list's column.
  const test::Rgb lit{20, 24, 30};
  EXPECT_GT(hovered->share(880, 480, 920, 520, lit, 3), 0.5);
  EXPECT_LT(shot->share(880, 240, 920, 720, lit, 3), 0.01);
}

// Titles from outside stay inside their places: the detail panel's heading ends before the
// backdrop's place, and a card's title and subtitle within the card, however wide their letters.
TEST_F(Screens, LongAndWideTitlesStayInsideTheirPlaces) {
  std::string long_title;
  while (long_title.size() < 300) long_title += "Wonderful Wide Words ";
  long_title.resize(300);
  auto shot = show(harness_.app(), [&](KioskApp& a) {
    a.library_loading = false;
    test::grid(a, kFilmsSection);
    std::vector<MediaItem> films;
    for (const std::string& name : {long_title, std::string(24, 'W'), std::string(30, 'M'), std::string("Heat"),
                                    std::string(24, 'W'), std::string(24, 'W')}) {
      MediaItem film = test::item("f" + std::to_string(films.size()), name, "Movie");
      film.series_name = std::string(24, 'W');
      film.overview = long_title;
      films.push_back(film);
    }
    a.library.movies = films;
  }, "wide-titles");
  ASSERT_TRUE(shot);
  auto ink = [&](int x0, int y0, int x1, int y1) {
    std::size_t n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const test::Rgb p = shot->at(x, y);
        n += std::max({p.r, p.g, p.b}) > 100;
      }
    }
    return n;
  };
  // The detail panel spans 248 to 1252 across and 20 to 220 down; the backdrop's place begins at
  // 896, the texts end 16 before it.
  EXPECT_GT(ink(264, 30, 880, 210), 1000u);
  EXPECT_EQ(ink(881, 24, 1248, 216), 0u) << "text over the backdrop's place";
  // Five cards 174 wide, 16 apart, from 248; their titles and subtitles from 507 down.
  for (int i = 0; i < 5; ++i) {
    const int left = 248 + 190 * i;
    EXPECT_GT(ink(left, 505, left + 174, 545), 100u) << "card " << i;
    EXPECT_EQ(ink(left - 14, 505, left - 2, 545), 0u) << "left of card " << i;
  }
  EXPECT_EQ(ink(248 + 190 * 4 + 176, 505, 248 + 190 * 4 + 188, 545), 0u) << "right of the last card";
}

// The on-screen display's title ends where its badges may begin, and the album's track titles
// before their durations.
TEST_F(Screens, PlayingTitlesStayInsideTheirPlaces) {
  const std::string title(120, 'W');
  harness_.set_player(PlaybackState::Playing, title, "video");
  auto osd = show(harness_.app(), [&](KioskApp& a) {
    a.library_loading = false;
    a.playback_view = true;
    a.osd_visible = true;
    a.was_playing = true;
    a.last_playing_title = title;
  }, "osd-long-title");
  harness_.set_player(PlaybackState::Stopped);
  auto album = show(harness_.app(), [&](KioskApp& a) {
    a.library_loading = false;
    a.playback_view = false;
    a.was_playing = false;
    test::album(a, 0);
    a.folder_items[1].name = title;
    a.folder_items[1].run_time_ticks = 1'800'000'000;  // 3m
  }, "album-long-title");
  ASSERT_TRUE(osd && album);
  // The title in gold from (144, h - 92); the badges start at w - 198 at the latest, 14 after it.
  EXPECT_GT(osd->share(144, 720 - 92, 1066, 720 - 72, {255, 195, 25}, 60), 0.05);
  EXPECT_EQ(osd->share(1068, 720 - 96, 1280, 720 - 68, {255, 195, 25}, 60), 0.0);
  // The second row of the track list: its title, then "3m" at the right end of the row (1252 - 12).
  auto lit = [&](int x0, int x1) {
    std::size_t n = 0;
    for (int y = 366; y < 402; ++y) {
      for (int x = x0; x < x1; ++x) n += std::max({album->at(x, y).r, album->at(x, y).g, album->at(x, y).b}) > 100;
    }
    return n;
  };
  EXPECT_GT(lit(520, 1100), 500u);
  EXPECT_EQ(lit(1209, 1218), 0u) << "the title runs into the duration";
  EXPECT_GT(lit(1218, 1244), 10u);  // the duration
}

}  // namespace
}  // namespace corvella::ui
