#include "jellyfin/media_item.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <numeric>

#include "core/unicode.hpp"

namespace corvella {

namespace {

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

// Full lower-case mapping in the root locale. The case map is opened once per thread: opening
// one per call would cost more than the sort itself.
std::string unicode_lower_case(std::string_view text) {
  struct CaseMap {
    UCaseMap* map = nullptr;
    CaseMap() {
      UErrorCode status = U_ZERO_ERROR;
      map = ucasemap_open("", 0, &status);
      if (U_FAILURE(status)) map = nullptr;
    }
    ~CaseMap() {
      if (map) ucasemap_close(map);
    }
  };
  thread_local CaseMap case_map;
  if (!case_map.map) return unicode::to_lower(text);
  std::string out(text.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = ucasemap_utf8ToLower(case_map.map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                          static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return unicode::to_lower(text);
}

std::string lower_case(std::string_view text) {
  if (!is_ascii(text)) return unicode_lower_case(text);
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
