#include "yatse/params.hpp"

#include <charconv>
#include <limits>
#include <string>

namespace corvella {

namespace {

// The member `name` of an object params, or of the first element of an array params that is an
// object holding that member.
const Json* member_of_object_or_element(const RpcParams& params, std::string_view name) {
  if (!params) return nullptr;
  if (params->is_object()) return json_find(*params, name);
  if (params->is_array()) {
    for (const Json& element : *params) {
      if (const Json* found = json_find(element, name)) return found;
    }
  }
  return nullptr;
}

// A non-negative JSON integer (an unsigned or a signed integer that is at least 0).
std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto v = value->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

std::optional<std::int64_t> integer_text(std::string_view text) {
  // One optional sign, then ASCII digits only; from_chars takes the '-' but not a '+'.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

const Json* param_value(const RpcParams& params, std::string_view name) {
  if (!params) return nullptr;
  if (params->is_object()) return json_find(*params, name);
  if (params->is_array() && !params->empty()) return &params->front();
  return nullptr;
}

std::optional<std::int64_t> param_id(const RpcParams& params, std::string_view name) {
  const Json* value = param_value(params, name);
  if (!value) return std::nullopt;
  return value_as_int(*value);
}

const Json* param_item(const RpcParams& params) { return member_of_object_or_element(params, "item"); }

std::optional<std::uint32_t> param_season(const RpcParams& params) {
  if (!params || !params->is_object()) return std::nullopt;
  auto season = non_negative_integer(json_find(*params, "season"));
  if (!season) return std::nullopt;
  return static_cast<std::uint32_t>(*season);
}

std::optional<std::int64_t> value_as_int(const Json& value) {
  if (value.is_string()) return integer_text(value.get_ref<const std::string&>());
  return value_as_i64(value);
}

std::optional<double> value_as_f64(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

std::optional<std::int64_t> value_as_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::pair<std::size_t, std::size_t> parse_limits(const RpcParams& params, std::size_t total) {
  const Json* limits = member_of_object_or_element(params, "limits");
  if (!limits) return {0, total};
  // "end" is the index just past the last record; none, 0, a negative one or one beyond the
  // list means the end of the list.
  std::size_t end = total;
  if (auto e = non_negative_integer(json_find(*limits, "end")); e && *e > 0 && *e < total) {
    end = static_cast<std::size_t>(*e);
  }
  // A start beyond the end gives an empty slice at the end.
  std::size_t start = 0;
  if (auto s = non_negative_integer(json_find(*limits, "start"))) start = *s > end ? end : static_cast<std::size_t>(*s);
  return {start, end};
}

}  // namespace corvella
