/*
 * Decodes in one pass over the bytes and repairs the UTF-8 only at the end, because a character
 * such as "%C3%A9" is whole only once both its bytes are there.
 */
#include "yatse/playback_url.hpp"

#include "core/unicode.hpp"

namespace corvella {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '+') {
      bytes += ' ';
      ++i;
    } else if (c == '%') {
      // A digit past the end counts as invalid, so a text ending in "%4" keeps it.
      int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
      } else {
        bytes.append(text.substr(i, 3));
      }
      i += 3;
    } else {
      bytes += c;
      ++i;
    }
  }
  return unicode::lossy_utf8(bytes);
}

}  // namespace corvella
