#include "youtube/typed_json.hpp"

#include <utility>

namespace corvella::typed_json {

namespace {

// Builds the value event by event and stops at the first repeated key or at too deep a nesting,
// which nlohmann's own parser would accept.
class StrictBuilder {
 public:
  using Sax = nlohmann::json_sax<Json>;

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool v) { return place(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return place(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return place(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return place(Json(v)); }
  bool string(Json::string_t& v) { return place(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& k) {
    Json& object = *stack_.back();
    if (object.contains(k)) return false;
    slot_ = &object[k];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json take() { return std::move(root_); }

 private:
  Json* put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      // Earlier elements are closed by now, so a reallocation moves nothing that is still open.
      top.push_back(std::move(value));
      return &top.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }
  bool place(Json value) {
    put(std::move(value));
    return true;
  }
  bool open(Json container) {
    if (stack_.size() >= kMaxJsonDepth) return false;
    stack_.push_back(put(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
};

}  // namespace

std::optional<Json> parse_strict(std::string_view text) {
  // nlohmann skips a leading byte-order mark; only JSON white space may surround the value.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  StrictBuilder builder;
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return builder.take();
}

}  // namespace corvella::typed_json
