#pragma once
// How method handlers read their arguments out of a request's params, and the slice of a list
// that a request's "limits" asks for. None of these fails: a missing or mistyped argument gives
// nothing, and the handler decides what that means.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace corvella {

// A request's params: absent, or any JSON value (a JSON null never gets here as a value).
using RpcParams = std::optional<Json>;

// The named member of an object, or the first element of a non-empty array. A member that is
// present with the value null is returned (as null).
const Json* param_value(const RpcParams& params, std::string_view name);
// param_value read by value_as_int.
std::optional<std::int64_t> param_id(const RpcParams& params, std::string_view name);
// The member "item" of an object, or of the first element of an array that is an object with one.
const Json* param_item(const RpcParams& params);
// The member "season" of an object when it is a non-negative integer; its low 32 bits.
std::optional<std::uint32_t> param_season(const RpcParams& params);

// A JSON integer within the signed 64-bit range, or a text of an optional sign and ASCII digits
// whose value lies in that range.
std::optional<std::int64_t> value_as_int(const Json& value);
// Any JSON number.
std::optional<double> value_as_f64(const Json& value);
// A JSON integer within the signed 64-bit range (no texts, no fractions).
std::optional<std::int64_t> value_as_i64(const Json& value);

// The slice [start, end) of a list of `total` records that the request's "limits" asks for;
// always start <= end <= total. The request's "end" is an index (exclusive), as Kodi reads it.
std::pair<std::size_t, std::size_t> parse_limits(const RpcParams& params, std::size_t total);

}  // namespace corvella
