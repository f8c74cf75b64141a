/*
 * Walks UTF-8 with ICU's U8_NEXT macro, which moves the index past one code point or one
 * ill-formed sequence and gives a negative value for the latter. Validation stops at that value,
 * while decoding turns it into U+FFFD. Trimming and counting are built on next_code_point, and
 * both case mappings share map_case. Indexes are int32_t because ICU's are.
 */
#include "core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>

namespace corvella::unicode {

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(bytes.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    // The index moves on even after a bad sequence, so the loop ends. For the bytes 61 E2 82 62
    // the cut-off E2 82 becomes one U+FFFD between a and b.
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// pos must be below text.size(), since U8_NEXT reads a byte before it checks the end.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto i = static_cast<int32_t>(pos);
  UChar32 c;
  U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  uint8_t buf[4];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
  // Surrogates and values above U+10FFFF have no UTF-8 form and are written as U+FFFD.
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  // With x followed by U+00A0 (bytes 78 C2 A0), end is 3 and start steps back from 2 to 1. The two
  // bytes decode as white space, so end becomes 1 and x remains.
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t p = start;
    if (!is_white_space(next_code_point(text, p))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {
struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

template <class F>
std::string map_case(std::string_view text, F fn) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
  // When ICU fails, the caller gets the text back unchanged.
  if (U_FAILURE(status)) return std::string(text);
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t len = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                     static_cast<int32_t>(text.size()), &status);
    // Mapping can lengthen text, and on overflow ICU returns the length it needs, so the second
    // attempt fits. Ten U+0390 take 20 bytes and get a buffer of 36, but their upper case needs
    // 60. A result that fills the buffer exactly only raises a warning about the absent
    // terminator, which U_FAILURE does not count.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(len), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
  return std::string(text);
}
}  // namespace

std::string to_lower(std::string_view text) { return map_case(text, ucasemap_utf8ToLower); }
std::string to_upper(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }

}  // namespace corvella::unicode
