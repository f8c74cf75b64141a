// Breaking texts into lines at a width, and cutting them to a number of characters.
#include <algorithm>
#include <string>

#include "app/ui/text.hpp"
#include "app/ui/text_shaping.hpp"
#include "core/unicode.hpp"

namespace corvella::ui {

std::vector<std::pair<std::size_t, std::size_t>> break_lines(std::span<const float> advances,
                                                             std::span<const char> may_break_before,
                                                             std::span<const char> cluster_start,
                                                             std::span<const char> space, float width) {
  const std::size_t n = advances.size();
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  std::size_t begin = 0;
  while (begin < n) {
    // The line runs to the last opportunity whose text, without the spaces before it, fits.
    float x = 0;
    bool stopped = false;
    std::size_t next = 0, end = 0;
    for (std::size_t i = begin; i < n; ++i) {
      if (i > begin && may_break_before[i]) {
        std::size_t t = i;
        float w = x;
        while (t > begin && space[t - 1]) w -= advances[--t];
        if (w > width) {
          stopped = true;
          break;
        }
        next = i;
        end = t;
      }
      x += advances[i];
    }
    if (!stopped) {
      std::size_t t = n;
      while (t > begin && space[t - 1]) x -= advances[--t];
      if (x <= width) {
        lines.emplace_back(begin, n);
        break;
      }
    }
    if (next > 0) {
      lines.emplace_back(begin, end);
      begin = next;
      while (begin < n && space[begin]) ++begin;
      continue;
    }
    // A word wider than the line: it breaks between two clusters, after one cluster at least.
    float w = advances[begin];
    std::size_t cut = begin + 1;
    while (cut < n && (!cluster_start[cut] || w + advances[cut] <= width)) w += advances[cut++];
    lines.emplace_back(begin, cut);
    begin = cut;
  }
  if (lines.empty()) lines.emplace_back(0, n);
  return lines;
}

std::size_t char_count(std::string_view utf8) { return unicode::code_point_count(utf8); }

std::string shorten(std::string_view utf8, std::size_t limit) {
  return shorten(utf8, limit, limit >= 2 ? limit - 2 : 0);
}

std::string shorten(std::string_view utf8, std::size_t limit, std::size_t keep) {
  if (char_count(utf8) <= limit) return std::string(utf8);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < keep && pos < utf8.size(); ++i) unicode::next_code_point(utf8, pos);
  std::string out(utf8.substr(0, pos));
  out += "...";
  return out;
}

}  // namespace corvella::ui
