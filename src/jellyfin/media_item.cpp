#include "jellyfin/media_item.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

#include "core/unicode.hpp"

namespace corvella {

namespace {

// ---- Reading JSON values by the item rules ----

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* text_of(const Json* value) {
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The first key of the chain that holds a JSON string.
template <class... Keys>
const std::string* first_text(const Json& object, Keys... keys) {
  const std::string* found = nullptr;
  ((found = found ? found : text_of(member(object, keys))), ...);
  return found;
}

std::optional<std::string> optional_text(const std::string* text) {
  if (!text) return std::nullopt;
  return *text;
}

// A JSON integer that is not negative ("-0" included).
std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() == 0) return 0;
  return std::nullopt;
}

std::optional<std::uint32_t> low_32_bits(const Json* value) {
  auto n = non_negative_integer(value);
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

// The nearest float; values beyond the float range round to the largest float or to infinity
// as IEEE rounding does (a plain cast of such a double is undefined).
float nearest_float(double d) {
  if (std::isnan(d) || std::fabs(d) <= static_cast<double>(FLT_MAX)) return static_cast<float>(d);
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;  // halfway between FLT_MAX and 2^128
  float magnitude = std::fabs(d) < kRoundsToInfinity ? FLT_MAX : INFINITY;
  return d > 0 ? magnitude : -magnitude;
}

std::optional<float> number_as_float(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return nearest_float(value->get<double>());
}

std::optional<std::string> joined_genres(const Json& object) {
  if (const Json* genres = member(object, "Genres"); genres && genres->is_array()) {
    std::string joined;
    bool any = false;
    for (const Json& g : *genres) {
      if (!g.is_string()) continue;
      if (any) joined += ", ";
      joined += g.get_ref<const std::string&>();
      any = true;
    }
    if (any) return joined;
  }
  return optional_text(text_of(member(object, "Genre")));
}

bool has_primary_tag(const Json& object) {
  const Json* tags = member(object, "ImageTags");
  return tags && tags->is_object() && text_of(member(*tags, "Primary"));
}

bool has_backdrop_tag(const Json& object) {
  const Json* tags = member(object, "BackdropImageTags");
  return tags && tags->is_array() && !tags->empty();
}

std::optional<float> played_percentage_of(const Json& object) {
  const Json* user_data = member(object, "UserData");
  if (!user_data || !user_data->is_object()) return std::nullopt;
  return number_as_float(member(*user_data, "PlayedPercentage"));
}

MediaItem read_item(const Json& o) {
  MediaItem item;
  if (const std::string* id = text_of(member(o, "Id"))) item.id = *id;
  const std::string* name = text_of(member(o, "Name"));
  item.name = name ? *name : "Onbekend";
  item.sort_name = optional_text(text_of(member(o, "SortName")));
  const std::string* type = text_of(member(o, "Type"));
  item.item_type = type ? *type : "Video";
  item.series_name = optional_text(text_of(member(o, "SeriesName")));
  item.artist = optional_text(first_text(o, "AlbumArtist", "Artist"));
  item.genres = joined_genres(o);
  item.index_number = low_32_bits(member(o, "IndexNumber"));
  item.parent_index_number = low_32_bits(member(o, "ParentIndexNumber"));
  item.season_name = optional_text(text_of(member(o, "SeasonName")));
  item.production_year = low_32_bits(member(o, "ProductionYear"));
  item.overview = optional_text(text_of(member(o, "Overview")));
  item.community_rating = number_as_float(member(o, "CommunityRating"));
  item.run_time_ticks = non_negative_integer(member(o, "RunTimeTicks"));
  item.played_percentage = played_percentage_of(o);
  const Json* folder = member(o, "IsFolder");
  item.is_folder = folder && folder->is_boolean() && folder->get<bool>();
  item.has_primary_image = has_primary_tag(o);
  item.has_backdrop = has_backdrop_tag(o);
  item.parent_image_id = optional_text(first_text(o, "ParentPrimaryImageItemId", "AlbumId", "SeriesId"));
  item.parent_backdrop_id = optional_text(first_text(o, "ParentBackdropItemId", "SeriesId"));
  return item;
}

// ---- Letters and sort keys ----

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Alphabetic, or a number of any kind (decimal digit, letter number, other number).
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_alnum(static_cast<unsigned char>(c));
  auto cp = static_cast<UChar32>(c);
  if (u_isUAlphabetic(cp)) return true;
  auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The text from its first alphanumeric character on.
std::string_view skip_leading_non_alphanumeric(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (is_alphanumeric(unicode::next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

const std::string& sort_source(const MediaItem& item) {
  return item.sort_name ? *item.sort_name : item.name;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lower_case(std::string_view text) {
  if (!is_ascii(text)) return unicode::to_lower(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <class Key>
void stable_sort_by(std::vector<MediaItem>& items, const std::vector<Key>& keys) {
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<MediaItem> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

// ---- URLs ----

std::string join(std::string_view a, std::string_view b, std::string_view c, std::string_view d = {},
                 std::string_view e = {}, std::string_view f = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size() + d.size() + e.size() + f.size());
  out.append(a).append(b).append(c).append(d).append(e).append(f);
  return out;
}

std::string primary_image_url(const MediaItem& item, std::string_view base_url, std::string_view query) {
  std::string_view image_id = item.primary_image_id();
  if (is_web_url(image_id)) return std::string(image_id);
  return join(trim_base_url(base_url), "/Items/", image_id, "/Images/Primary?", query);
}

}  // namespace

std::optional<MediaItem> parse_item(const Json& element) {
  static const Json kNoKeys = Json::object();
  MediaItem item = read_item(element.is_object() ? element : kNoKeys);
  if (item.id.empty()) return std::nullopt;
  return item;
}

std::vector<MediaItem> parse_items(const Json& answer) {
  std::vector<MediaItem> items;
  if (!answer.is_object()) return items;
  const Json* list = member(answer, "Items");
  if (!list || !list->is_array()) return items;
  items.reserve(list->size());
  for (const Json& element : *list) {
    if (!element.is_object()) continue;  // no keys, hence no id
    MediaItem item = read_item(element);
    if (!item.id.empty()) items.push_back(std::move(item));
  }
  return items;
}

char MediaItem::sort_letter() const {
  std::string_view text = skip_leading_non_alphanumeric(unicode::trim(sort_source(*this)));
  // Code points outside ASCII consist of bytes >= 0x80 only, so the first ASCII letter or digit
  // byte is the first ASCII letter or digit character.
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= '0' && c <= '9') return '#';
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c);
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  }
  return '#';
}

std::string letter_sort_key(const MediaItem& item) {
  return lower_case(skip_leading_non_alphanumeric(sort_source(item)));
}

void sort_by_letter(std::vector<MediaItem>& items) {
  // The keys depend on the item alone, so computing them once orders the list exactly as
  // computing them at each comparison would.
  std::vector<std::pair<char, std::string>> keys;
  keys.reserve(items.size());
  for (const MediaItem& item : items) keys.emplace_back(item.sort_letter(), letter_sort_key(item));
  stable_sort_by(items, keys);
}

void sort_by_index_number(std::vector<MediaItem>& items) {
  std::vector<std::uint32_t> keys;
  keys.reserve(items.size());
  for (const MediaItem& item : items) keys.push_back(item.index_number.value_or(UINT32_MAX));
  stable_sort_by(items, keys);
}

bool MediaItem::opens_as_folder() const {
  return item_type == "Series" || item_type == "Season" || item_type == "PhotoAlbum" ||
         item_type == "MusicAlbum" || item_type == "MusicArtist" || is_folder;
}

std::string_view trim_base_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return base_url;
}

bool is_web_url(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

std::string_view MediaItem::primary_image_id() const {
  if (parent_image_id && is_web_url(*parent_image_id)) return *parent_image_id;
  if (parent_backdrop_id && is_web_url(*parent_backdrop_id)) return *parent_backdrop_id;
  if (has_primary_image) return id;
  if (parent_image_id) return *parent_image_id;
  if (parent_backdrop_id) return *parent_backdrop_id;
  return id;
}

std::string MediaItem::poster_url(std::string_view base_url) const {
  return primary_image_url(*this, base_url, "fillWidth=320&fillHeight=480&quality=85");
}

std::string MediaItem::square_url(std::string_view base_url) const {
  return primary_image_url(*this, base_url, "fillWidth=300&fillHeight=300&quality=85");
}

std::string MediaItem::thumb_url(std::string_view base_url) const {
  return primary_image_url(*this, base_url, "fillWidth=480&fillHeight=270&quality=85");
}

std::string MediaItem::photo_url(std::string_view base_url) const {
  return primary_image_url(*this, base_url, "fillWidth=1280&quality=90");
}

std::string MediaItem::backdrop_url(std::string_view base_url) const {
  std::string_view image_id = primary_image_id();
  if (is_web_url(image_id)) return std::string(image_id);
  std::string_view base = trim_base_url(base_url);
  constexpr std::string_view backdrop = "/Images/Backdrop/0?maxWidth=1920&quality=85";
  if (has_backdrop) return join(base, "/Items/", id, backdrop);
  if (!parent_backdrop_id) return join(base, "/Items/", id, "/Images/Primary?maxWidth=1280&quality=85");
  return join(base, "/Items/", *parent_backdrop_id, backdrop);
}

std::string MediaItem::stream_url(std::string_view base_url, std::string_view token) const {
  std::string_view kind = item_type == "Audio" || item_type == "MusicAlbum" ? "/Audio/" : "/Videos/";
  return join(trim_base_url(base_url), kind, id, "/stream?static=true&api_key=", token);
}

}  // namespace corvella
