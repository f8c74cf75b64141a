/*
 * Turns JSON text into nlohmann trees and writes trees, or single objects, back as compact text.
 * Parsing first scans the nesting depth and only then hands the text to nlohmann's parser. Output
 * has two entrances, dump_json for a finished tree and JsonObjectWriter for members written
 * straight into a string; both go through the same append functions, so their text agrees. Text
 * that is already serialized travels inside a tree as a binary value with a marker subtype, and
 * append_json copies it out unchanged.
 */
#include "core/json.hpp"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/unicode.hpp"

namespace corvella {

namespace {
// Depth of [ and { outside strings; stops early once the limit is passed.
bool within_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so the quote in \" does not end the string. A backslash at
        // the very end only moves i past the size, which ends the loop.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        // 128 open brackets pass, the 129th fails.
        if (++depth > kMaxJsonDepth) return false;
        break;
      case ']':
      case '}':
        // A stray closer leaves the unsigned count at 0 instead of wrapping it; matching brackets
        // is left to the parser.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}
}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  // nlohmann's parser skips a UTF-8 byte-order mark silently, so it has to be refused here.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::nullopt;
  }
  // append_json and size_hint recurse once per level, so this limit also bounds their stack use on
  // parsed values.
  if (!within_depth(text)) return std::nullopt;
  // With exceptions switched off, invalid input comes back as a discarded value instead of a
  // throw.
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

namespace {

// The subtype that marks a binary value as JSON text of json_text().
constexpr std::uint64_t kJsonTextSubtype = 0x4A534F4E;  // "JSON"

// Eight bytes at a time: true when one of them is below 0x20, '"', '\\' or above 0x7F.
bool needs_attention(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  // XOR with a repeated character turns each matching byte into zero, which has_zero then finds. A
  // borrow can wrongly flag a higher byte, but only above a byte that truly matches, so the answer
  // for the whole word is exact.
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // 0x1F - 0x20 gives 0xFF, whose high bit is set, while 0x20 - 0x20 gives 0. ~word drops bytes
  // that had the high bit from the start.
  const std::uint64_t below_space = (word - 0x20 * kOnes) & ~word & kHigh;
  return ((word & kHigh) | below_space | has_zero(word ^ ('"' * kOnes)) | has_zero(word ^ ('\\' * kOnes))) != 0;
}

bool needs_attention(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

}  // namespace

// The compact writer behind dump_json. It writes what nlohmann's dump(-1, ' ', false, replace)
// writes, several times faster on long lists of records: strings of valid UTF-8 are copied in
// runs between the characters that need an escape, and only a string with invalid UTF-8 goes
// through nlohmann's own serializer (for its replacement characters).
void append_json_string(std::string& out, std::string_view text) {
  // Most texts (names, URLs) need no care at all.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    // memcpy because the text may start at any address; a cast pointer could be misaligned.
    std::memcpy(&word, text.data() + i, 8);
    if (needs_attention(word)) break;
  }
  while (i < text.size() && !needs_attention(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size()) {
    out += '"';
    out.append(text);
    out += '"';
    return;
  }
  // Everything before i is plain ASCII, so the check can start there without splitting a
  // character.
  if (!unicode::is_valid_utf8(text.substr(i))) {
    // dump() supplies the surrounding quotes itself.
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the bytes not copied yet. It is 0, not i, so the clean prefix goes out with the first
  // run: for ab"c, i starts at 2, "ab" is copied, run becomes 3 and the final append writes "c".
  std::size_t run = 0;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
  }
  out.append(text, run, std::string_view::npos);
  out += '"';
}

namespace {

template <class Integer>
void append_integer(std::string& out, Integer n) {
  // The longest 64-bit values take 20 characters, sign included, so to_chars cannot run out of
  // room.
  std::array<char, 24> digits;
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), n);
  out.append(digits.data(), end);
}

void append_double(std::string& out, double d) {
  // JSON has no NaN or infinity, and the digit routine below requires a finite value.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // nlohmann's own shortest round-trip form (7200.0, 7.199999809265137, 1e+16).
  std::array<char, 64> digits;
  // std::to_chars would write 7200.0 as "7200", and it would read back as an integer. This
  // function sits in nlohmann's internal namespace, so check it when upgrading the library.
  char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), d);
  out.append(digits.data(), end);
}

}  // namespace

void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      // The object is a std::map, so its iteration already yields keys in ascending byte order.
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_json(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_json(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: append_double(out, value.get<double>()); return;
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::binary: {
      const Json::binary_t& bytes = value.get_binary();
      // Copied without quotes, escapes or a validity check.
      if (bytes.has_subtype() && bytes.subtype() == kJsonTextSubtype) {
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return;
      }
      break;
    }
    default: break;
  }
  // Reached by binary values without the marker and by discarded values.
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// About the length of the text of a value: enough to write an answer around long texts of
// json_text() without growing the output again and again.
std::size_t size_hint(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      std::size_t size = 2;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        // The 4 stands for two quotes, a colon and a comma: {"ab":"cd"} is estimated at 2 + 2 + 4
        // + 4 = 12 for 11 characters. Escapes and long numbers can exceed the estimate, and the
        // string then simply grows.
        size += key.size() + 4 + size_hint(member);
      }
      return size;
    }
    case Json::value_t::array: {
      std::size_t size = 2;
      for (const Json& element : value.get_ref<const Json::array_t&>()) size += 1 + size_hint(element);
      return size;
    }
    case Json::value_t::string: return value.get_ref<const std::string&>().size() + 2;
    case Json::value_t::binary: return value.get_binary().size();
    default: return 8;
  }
}

}  // namespace

std::string dump_json(const Json& value) {
  std::string out;
  // A line transport adds its line feed.
  out.reserve(size_hint(value) + 1);
  append_json(out, value);
  return out;
}

Json json_text(std::string_view text) {
  // The bytes are copied, so the view may end afterwards. The result is a binary value, so
  // json_string finds no string in it.
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kJsonTextSubtype);
}

// Each member method calls this first and then appends exactly one value.
JsonObjectWriter& JsonObjectWriter::key(std::string_view name) {
  // The strict comparison also catches a repeated key; first_ lets the first key be empty.
  assert(first_ || last_key_ < name);  // ascending byte order, as dump_json writes objects
  if (!first_) out_ += ',';
  first_ = false;
#ifndef NDEBUG
  // The field exists only in debug builds, where the assert above reads it.
  last_key_ = name;
#endif
  append_json_string(out_, name);
  out_ += ':';
  return *this;
}

JsonObjectWriter& JsonObjectWriter::string(std::string_view name, std::string_view text) {
  key(name);
  append_json_string(out_, text);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::integer(std::string_view name, std::int64_t n) {
  key(name);
  append_integer(out_, n);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::unsigned_integer(std::string_view name, std::uint64_t n) {
  key(name);
  append_integer(out_, n);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::number(std::string_view name, double d) {
  key(name);
  append_double(out_, d);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::value(std::string_view name, const Json& value) {
  key(name);
  append_json(out_, value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::strings(std::string_view name, std::span<const std::string_view> texts) {
  key(name);
  out_ += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out_ += ',';
    append_json_string(out_, texts[i]);
  }
  out_ += ']';
  return *this;
}

// The pointer refers into `object` and lasts no longer than that member does. A member holding
// JSON null is found, so the result is not nullptr.
const Json* json_find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> json_string(const Json& object, std::string_view key) {
  const Json* v = json_find(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace corvella
