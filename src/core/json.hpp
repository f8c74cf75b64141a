#pragma once
// JSON over nlohmann/json: a parser that refuses deep nesting, and compact output that never throws.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvella {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses one JSON value. Returns nothing for invalid JSON, a leading byte-order mark, or arrays
// and objects nested deeper than kMaxJsonDepth.
std::optional<Json> parse_json(std::string_view text);

// Compact text, keys in ascending byte order, invalid UTF-8 replaced by U+FFFD.
std::string dump_json(const Json& value);
// dump_json's text of the value, or of a string value, appended to `out`.
void append_json(std::string& out, const Json& value);
void append_json_string(std::string& out, std::string_view text);

// A value that dump_json writes as the given text, verbatim: long answers (lists of thousands of
// records) are written straight into text instead of being built as a tree first. The text must
// be one compact JSON value as dump_json writes it. A tree holding such a value is compared by
// its dump_json text (as a tree it holds the text, not the value).
Json json_text(std::string_view text);

// Writes one JSON object straight into text, as dump_json would write it: the members must come
// in ascending byte order of their keys (debug builds check it), each key once.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  JsonObjectWriter(const JsonObjectWriter&) = delete;
  JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;

  JsonObjectWriter& string(std::string_view name, std::string_view text);
  JsonObjectWriter& integer(std::string_view name, std::int64_t n);
  JsonObjectWriter& unsigned_integer(std::string_view name, std::uint64_t n);
  JsonObjectWriter& number(std::string_view name, double d);
  JsonObjectWriter& value(std::string_view name, const Json& value);
  // An array of strings.
  JsonObjectWriter& strings(std::string_view name, std::span<const std::string_view> texts);
  // A member whose value is an object written by `write(JsonObjectWriter&)`.
  template <class Write>
  JsonObjectWriter& object(std::string_view name, Write&& write) {
    key(name);
    JsonObjectWriter inner(out_);
    write(inner);
    inner.close();
    return *this;
  }
  void close() { out_ += '}'; }

 private:
  JsonObjectWriter& key(std::string_view name);

  std::string& out_;
  bool first_ = true;
#ifndef NDEBUG
  std::string last_key_;
#endif
};

// Typed field access that never throws: nothing when the key is missing or of another type.
const Json* json_find(const Json& object, std::string_view key);
std::optional<std::string> json_string(const Json& object, std::string_view key);

}  // namespace corvella
