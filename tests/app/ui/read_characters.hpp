#pragma once
// What a reader sees of a text: the oracle the text path's tests and its fuzz target share.
#include <unicode/uchar.h>

#include <string_view>

#include "core/unicode.hpp"

namespace corvella::test {

// Whether the character at byte `at` is one that is read: no space, no control. What the bidi
// rules put at a line's end in the paragraph's direction (rule L1) is left out.
inline bool is_read(std::string_view text, std::size_t at) {
  const auto c = static_cast<UChar32>(unicode::next_code_point(text, at));
  switch (u_charDirection(c)) {
    case U_WHITE_SPACE_NEUTRAL:
    case U_BLOCK_SEPARATOR:
    case U_SEGMENT_SEPARATOR:
    case U_BOUNDARY_NEUTRAL:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
      return false;
    default:
      break;
  }
  const auto type = u_charType(c);
  return !u_isUWhiteSpace(c) && type != U_CONTROL_CHAR && type != U_FORMAT_CHAR;
}

}  // namespace corvella::test
