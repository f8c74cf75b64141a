#pragma once
// JSON over nlohmann/json: a parser that refuses deep nesting, and compact output that never throws.
#include <nlohmann/json.hpp>
#include <optional>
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

// Typed field access that never throws: nothing when the key is missing or of another type.
const Json* json_find(const Json& object, std::string_view key);
std::optional<std::string> json_string(const Json& object, std::string_view key);

}  // namespace corvella
