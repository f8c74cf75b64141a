// The text path: any bytes laid out, unwrapped and wrapped at a few widths. A text never loses or
// makes up a character on the way (every glyph's cluster is the start of a character of the text)
// and reads the same wrapped or not (each line shows the letters of its stretch of the unwrapped
// paragraph in the same order). Aborts on a break of either.
#include <imgui.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ui/fonts.hpp"
#include "app/ui/read_characters.hpp"
#include "app/ui/text_shaping.hpp"
#include "core/unicode.hpp"

namespace {

using namespace corvella;

using test::is_read;

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s:", what);
  for (unsigned char c : text) std::fprintf(stderr, " %02X", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ImGui::CreateContext();
  std::string problems;
  if (!ui::install_fonts(*ImGui::GetIO().Fonts, ui::FontFiles{}, problems)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1024) return 0;
  const auto face = static_cast<ui::Face>(data[0] % 4);
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!unicode::is_valid_utf8(text)) text = unicode::lossy_utf8(text);
  const ui::LayoutPtr whole = ui::lay_out(text, face);
  for (const ui::TextLine& line : whole->lines) {
    for (const ui::PlacedGlyph& g : line.glyphs) {
      if (g.cluster < line.begin || g.cluster >= std::max(line.end, line.begin + 1) || g.cluster >= text.size() ||
          (static_cast<unsigned char>(text[g.cluster]) & 0xC0) == 0x80) {
        fail("a glyph of no character", text);
      }
    }
  }
  for (float width : {1.0f, 3.0f, 8.0f}) {
    const ui::LayoutPtr wrapped = ui::lay_out(text, face, width);
    for (const ui::TextLine& line : wrapped->lines) {
      const ui::TextLine* paragraph = nullptr;
      for (const ui::TextLine& p : whole->lines) {
        if (line.begin >= p.begin && line.end <= p.end) paragraph = &p;
      }
      if (!paragraph) fail("a line outside its paragraph", text);
      std::vector<std::pair<std::uint32_t, std::uint32_t>> expected, got;
      for (const ui::PlacedGlyph& g : paragraph->glyphs) {
        if (g.cluster >= line.begin && g.cluster < line.end && is_read(text, g.cluster)) {
          expected.emplace_back(g.cluster, g.id);
        }
      }
      for (const ui::PlacedGlyph& g : line.glyphs) {
        if (is_read(text, g.cluster)) got.emplace_back(g.cluster, g.id);
      }
      if (got != expected) {
        if (std::getenv("CORVELLA_FUZZ_VERBOSE")) {
          std::fprintf(stderr, "width %.0f, line %zu-%zu\nexpected:", width, line.begin, line.end);
          for (auto [c, id] : expected) std::fprintf(stderr, " %u:%u", c, id);
          std::fprintf(stderr, "\ngot:     ");
          for (auto [c, id] : got) std::fprintf(stderr, " %u:%u", c, id);
          std::fprintf(stderr, "\n");
        }
        fail("a line that reads otherwise than unwrapped", text);
      }
    }
  }
  return 0;
}
