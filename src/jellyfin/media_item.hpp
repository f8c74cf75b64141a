#pragma once
// One card or list entry: an item of the Jellyfin server, or a YouTube channel or video.
// Parsing of the server's item lists, the index letter, the two list orders and the artwork and
// stream URLs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "jellyfin/item_text.hpp"

namespace corvella {

// The texts are ItemText values: they read like strings, and copying an item copies none of
// its characters.
struct MediaItem {
  ItemText id;
  ItemText name;
  std::optional<ItemText> sort_name;
  ItemText item_type;
  std::optional<ItemText> series_name;
  std::optional<ItemText> artist;
  std::optional<ItemText> genres;  // genre names joined with ", "
  std::optional<std::uint32_t> index_number;
  std::optional<std::uint32_t> parent_index_number;
  std::optional<ItemText> season_name;
  std::optional<std::uint32_t> production_year;
  std::optional<ItemText> overview;
  std::optional<float> community_rating;
  std::optional<std::uint64_t> run_time_ticks;  // units of 100 ns
  std::optional<float> played_percentage;
  bool is_folder = false;
  bool has_primary_image = false;
  bool has_backdrop = false;
  std::optional<ItemText> parent_image_id;
  std::optional<ItemText> parent_backdrop_id;

  // A copy equal in every field (texts are immutable, so a copy may share them).
  MediaItem clone() const { return *this; }

  // The index letter: '#' or 'A' to 'Z'.
  char sort_letter() const;

  // True for series, seasons, photo albums, music albums, music artists and anything flagged
  // as a folder: such an item opens as a folder instead of playing.
  bool opens_as_folder() const;

  // The id (or web URL) that carries the item's primary image. A view into this item.
  std::string_view primary_image_id() const;

  // Artwork URLs on the server's base URL (trailing '/' characters are ignored). A picture
  // reference that already is a web URL comes back unchanged.
  std::string poster_url(std::string_view base_url) const;    // 320 x 480
  std::string square_url(std::string_view base_url) const;    // 300 x 300
  std::string thumb_url(std::string_view base_url) const;     // 480 x 270
  std::string photo_url(std::string_view base_url) const;     // 1280 wide
  std::string backdrop_url(std::string_view base_url) const;  // 1920 wide, with fallbacks
  // The static stream of the item, with the token as "ApiKey". Log it through log::redact_url.
  std::string stream_url(std::string_view base_url, std::string_view token) const;

  bool operator==(const MediaItem&) const = default;
};

// The order in which item lists are handed back.
enum class ItemOrder {
  AsSent,    // the answer's order
  ByLetter,  // the letter sort of the answer's order (see sort_by_letter)
};

// The items of an item query's answer ("Items" array), in array order. Elements without a
// non-empty string "Id" are left out; anything but an object with an "Items" array gives none.
std::vector<MediaItem> parse_items(const Json& answer);
// One element of an "Items" array; nothing when it has no usable id.
std::optional<MediaItem> parse_item(const Json& element);
// The same from the answer's text, in the given order: text that is not JSON gives no items.
// Faster than parsing the JSON first, and than sorting afterwards: each sort key is computed
// while its item's texts are at hand.
std::vector<MediaItem> parse_items_text(std::string_view text, ItemOrder order = ItemOrder::AsSent);
// The same; the text is read where it is, without a copy, when the string's capacity leaves
// kItemTextPadding bytes after it.
std::vector<MediaItem> parse_items_text(const std::string& text, ItemOrder order = ItemOrder::AsSent);
inline constexpr std::size_t kItemTextPadding = 64;

// The name of an item that has none.
inline constexpr std::string_view kUnknownName = "Onbekend";

namespace detail {
// The simdjson road behind parse_items_text; nothing when simdjson refuses the text, which then
// goes through parse_json and parse_items. `padded`: kItemTextPadding readable bytes follow it.
std::optional<std::vector<MediaItem>> parse_items_fast(std::string_view text, ItemOrder order = ItemOrder::AsSent,
                                                       bool padded = false);

// The letter sort in two steps: the sort text (sort name, else name) of each item in list order,
// then the sort of that list.
class LetterSorter {
 public:
  explicit LetterSorter(std::size_t expected_items) {
    entries_.reserve(expected_items);
    keys_.reserve(expected_items * 32);
  }
  void add(std::string_view sort_text);
  void sort(std::vector<MediaItem>& items);

 private:
  struct Entry {
    std::uint64_t head[2];  // the letter and the first fifteen bytes of the key
    std::uint32_t offset;   // of the whole key in keys_
    std::uint32_t size;
    std::uint32_t index;    // in the list
  };
  std::string keys_;
  std::vector<Entry> entries_;
};
}  // namespace detail

// Stable sort by index letter ('#' first, then 'A' to 'Z'), then by the lower-cased sort text.
void sort_by_letter(std::vector<MediaItem>& items);
// Stable sort by ascending index number; items without one go last.
void sort_by_index_number(std::vector<MediaItem>& items);

// The text the letter sort compares within one letter: the sort name (else the name) without
// its leading non-alphanumeric characters, in lower case.
std::string letter_sort_key(const MediaItem& item);

// What follows the item id in a stream URL, up to the access token. The token goes in "ApiKey":
// every Jellyfin from 10.7 on reads it there, also with its legacy ways of passing a token
// ("api_key", "X-Emby-Token") turned off, as they are by default from Jellyfin 12 on.
inline constexpr std::string_view kStreamTokenQuery = "/stream?static=true&ApiKey=";

// The base URL without its trailing '/' characters.
std::string_view trim_base_url(std::string_view base_url);
// "http://..." or "https://..." (case-sensitive).
bool is_web_url(std::string_view text);

}  // namespace corvella
