/*
 * Shortens a text to a width by measuring trial cuts, halving the range of character counts each
 * time.
 */
#include "app/ui/fit.hpp"

#include <vector>

#include "app/ui/draw.hpp"
#include "core/unicode.hpp"

namespace corvella::ui {

std::string fit_width(std::string_view text, float em, float width, Face face) {
  if (text_size(text, em, face).x <= width) return std::string(text);
  // The byte offset after each character; the longest beginning that fits is searched by halves.
  std::vector<std::size_t> ends;
  for (std::size_t pos = 0; pos < text.size();) {
    unicode::next_code_point(text, pos);
    ends.push_back(pos);
  }
  auto cut = [&](std::size_t chars) {
    // Cuts fall on the recorded character ends, never inside a UTF-8 sequence.
    std::string_view kept = text.substr(0, chars == 0 ? 0 : ends[chars - 1]);
    while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
    std::string out(kept);
    out += "...";
    return out;
  };
  // The whole text is already known to be too wide, so its full count is a valid upper bound. With
  // 10 characters the trials go 5, then 7 if that fits, then 6 if 7 does not.
  std::size_t fits = 0, too_long = ends.size();  // cut(fits) fits, or holds nothing but "..."
  while (too_long - fits > 1) {
    const std::size_t mid = fits + (too_long - fits) / 2;
    if (text_size(cut(mid), em, face).x <= width) {
      fits = mid;
    } else {
      too_long = mid;
    }
  }
  return cut(fits);
}

std::string fit_width(std::string_view whole, std::string shortened, float em, float width, Face face) {
  if (text_size(shortened, em, face).x <= width) return shortened;
  return fit_width(whole, em, width, face);
}

}  // namespace corvella::ui
