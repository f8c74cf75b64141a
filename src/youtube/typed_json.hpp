#pragma once
// Strict reading of JSON text into typed records, shared by Google's replies and the token file.
//
// A record type describes itself with a `fields` function that calls the visitor once per field,
// in declaration order, with the JSON key and the member:
//
//   template <class V> void fields(V& v, ResourceId& r) { v("channelId", r.channelId); v("videoId", r.videoId); }
//
// Members are std::string (a JSON string), std::uint64_t (a JSON integer 0..2^64-1 without fraction
// or exponent), std::optional<M> (missing or null means absent), std::vector<M> (an array) or
// another record (an object, or an array of exactly one value per field in declaration order).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace corvella::typed_json {

// One JSON value surrounded by nothing but space, tab, line feed and carriage return; refuses a
// byte-order mark, a repeated key in any object, invalid UTF-8 and nesting deeper than
// kMaxJsonDepth.
std::optional<Json> parse_strict(std::string_view text);

template <class T>
bool read_value(const Json* value, T& out);

namespace detail {

struct FieldCounter {
  std::size_t count = 0;
  template <class M>
  void operator()(std::string_view, M&) {
    ++count;
  }
};

struct ObjectReader {
  const Json& object;
  bool ok = true;
  template <class M>
  void operator()(std::string_view key, M& member) {
    if (!ok) return;
    auto it = object.find(key);
    ok = read_value(it == object.end() ? nullptr : &*it, member);
  }
};

struct ArrayReader {
  const Json& array;
  std::size_t index = 0;
  bool ok = true;
  template <class M>
  void operator()(std::string_view, M& member) {
    if (!ok) return;
    ok = read_value(&array[index++], member);
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

}  // namespace detail

// Reads one value into `out`; `value` is null when the key is missing. `out` is changed only on
// success.
template <class T>
bool read_value(const Json* value, T& out) {
  if constexpr (detail::IsOptional<T>::value) {
    if (value == nullptr || value->is_null()) {
      out.reset();
      return true;
    }
    typename T::value_type inner{};
    if (!read_value(value, inner)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value == nullptr || !value->is_string()) return false;
    out = value->get_ref<const std::string&>();
    return true;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (value == nullptr) return false;
    if (value->is_number_unsigned()) {
      out = value->get<std::uint64_t>();
      return true;
    }
    // "-0" is read as a signed zero: still an integer from 0 up.
    if (value->is_number_integer() && value->get<std::int64_t>() == 0) {
      out = 0;
      return true;
    }
    return false;
  } else if constexpr (detail::IsVector<T>::value) {
    if (value == nullptr || !value->is_array()) return false;
    T list;
    list.reserve(value->size());
    for (const Json& element : *value) {
      typename T::value_type item{};
      if (!read_value(&element, item)) return false;
      list.push_back(std::move(item));
    }
    out = std::move(list);
    return true;
  } else {
    if (value == nullptr) return false;
    T record{};
    if (value->is_object()) {
      detail::ObjectReader reader{*value};
      fields(reader, record);
      if (!reader.ok) return false;
    } else if (value->is_array()) {
      detail::FieldCounter counter;
      fields(counter, record);
      if (value->size() != counter.count) return false;
      detail::ArrayReader reader{*value};
      fields(reader, record);
      if (!reader.ok) return false;
    } else {
      return false;
    }
    out = std::move(record);
    return true;
  }
}

// The whole text read as a T; nothing when any rule fails.
template <class T>
std::optional<T> read_text(std::string_view text) {
  std::optional<Json> value = parse_strict(text);
  if (!value) return std::nullopt;
  T record{};
  if (!read_value(&*value, record)) return std::nullopt;
  return record;
}

}  // namespace corvella::typed_json
