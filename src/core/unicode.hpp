#pragma once
// Unicode helpers over ICU: validation, lossy decoding, White_Space trimming and case mapping
// with the root locale.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvella::unicode {

// Strict UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing each maximal invalid subpart by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Removes Unicode White_Space at both ends (valid UTF-8 expected).
std::string_view trim(std::string_view text);
bool is_white_space(char32_t c);

// Full Unicode case mapping in the root locale.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Decodes the code point at `pos` of valid UTF-8 and advances `pos`; U+FFFD on a bad sequence.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
std::size_t code_point_count(std::string_view text);

}  // namespace corvella::unicode
