// Item lists of the server's answers into MediaItem values.
//
// Two readers fill the same field record: one walks a parsed nlohmann JSON value, the other walks
// simdjson's document of the answer's text (item lists run to thousands of entries, and building
// an nlohmann tree of them first costs several times as much). Whatever simdjson refuses (invalid
// JSON, but also unpaired surrogate escapes, integers beyond 64 bits and numbers beyond the double
// range, which nlohmann accepts) goes through parse_json and the tree reader instead, so both roads
// always give the same items.
#include <simdjson.h>

#include <cfloat>
#include <cmath>
#include <utility>

#include "jellyfin/media_item.hpp"

namespace corvella {

namespace {

namespace dom = simdjson::dom;

// What an item object holds for the fields we read: views into the strings of the parsed
// answer, each set only when the key's value has the right JSON type. The texts are copied once,
// into the text blocks of their list (see TextMaker).
template <class StringArray>
struct ItemFields {
  std::optional<std::string_view> id, name, sort_name, type, series_name, album_artist, artist, genre, season_name,
      overview, parent_primary_image_item_id, album_id, series_id, parent_backdrop_item_id;
  std::optional<StringArray> genres;  // a "Genres" array
  std::optional<std::uint64_t> index_number, parent_index_number, production_year, run_time_ticks;
  std::optional<double> community_rating, played_percentage;
  bool is_folder = false;
  bool has_primary_tag = false;
  bool has_backdrop_tag = false;

  bool has_id() const { return id && !id->empty(); }
};

// The nearest float; values beyond the float range round to the largest float or to infinity
// as IEEE rounding does (a plain cast of such a double is undefined).
float nearest_float(double d) {
  if (std::isnan(d) || std::fabs(d) <= static_cast<double>(FLT_MAX)) return static_cast<float>(d);
  constexpr double kRoundsToInfinity = 0x1.ffffffp127;  // halfway between FLT_MAX and 2^128
  float magnitude = std::fabs(d) < kRoundsToInfinity ? FLT_MAX : INFINITY;
  return d > 0 ? magnitude : -magnitude;
}

std::optional<std::uint32_t> low_32_bits(std::optional<std::uint64_t> n) {
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<float> as_float(std::optional<double> d) {
  if (!d) return std::nullopt;
  return nearest_float(*d);
}

// The type of an item that names none.
constexpr std::string_view kDefaultItemType = "Video";

// Texts of one list, made from views of the parsed answer.
class TextMaker {
 public:
  ItemText text(std::string_view view) { return arena_.make(view); }

  void assign(std::optional<ItemText>& out, std::optional<std::string_view> a,
              std::optional<std::string_view> b = std::nullopt, std::optional<std::string_view> c = std::nullopt) {
    if (a) {
      out = text(*a);
    } else if (b) {
      out = text(*b);
    } else if (c) {
      out = text(*c);
    }
  }

  // The string elements of the array joined with ", "; nothing when it holds no string.
  template <class StringArray>
  void assign_joined(std::optional<ItemText>& out, const StringArray& array);

 private:
  ItemTextArena arena_;
};

template <class F>
void for_each_string(const Json* array, F&& f) {
  for (const Json& element : *array) {
    if (element.is_string()) f(std::string_view(element.get_ref<const std::string&>()));
  }
}

template <class F>
void for_each_string(dom::array array, F&& f) {
  for (dom::element element : array) {
    std::string_view text;
    if (element.get_string().get(text) == simdjson::SUCCESS) f(text);
  }
}

template <class StringArray>
void TextMaker::assign_joined(std::optional<ItemText>& out, const StringArray& array) {
  std::size_t size = 0;
  std::size_t count = 0;
  for_each_string(array, [&](std::string_view s) {
    size += s.size();
    ++count;
  });
  if (count == 0) return;
  size += 2 * (count - 1);
  char* p = arena_.reserve(size);
  bool first = true;
  for_each_string(array, [&](std::string_view s) {
    if (!first) p = std::copy_n(", ", 2, p);
    p = std::copy(s.begin(), s.end(), p);
    first = false;
  });
  out = arena_.commit(size);
}

// Fills a default-constructed item (one with an id: see has_id).
template <class StringArray>
void fill(MediaItem& item, const ItemFields<StringArray>& f, TextMaker& texts) {
  item.id = texts.text(*f.id);
  item.name = texts.text(f.name ? *f.name : kUnknownName);
  texts.assign(item.sort_name, f.sort_name);
  item.item_type = texts.text(f.type ? *f.type : kDefaultItemType);
  texts.assign(item.series_name, f.series_name);
  texts.assign(item.artist, f.album_artist, f.artist);
  if (f.genres) texts.assign_joined(item.genres, *f.genres);
  if (!item.genres) texts.assign(item.genres, f.genre);
  item.index_number = low_32_bits(f.index_number);
  item.parent_index_number = low_32_bits(f.parent_index_number);
  texts.assign(item.season_name, f.season_name);
  item.production_year = low_32_bits(f.production_year);
  texts.assign(item.overview, f.overview);
  item.community_rating = as_float(f.community_rating);
  item.run_time_ticks = f.run_time_ticks;
  item.played_percentage = as_float(f.played_percentage);
  item.is_folder = f.is_folder;
  item.has_primary_image = f.has_primary_tag;
  item.has_backdrop = f.has_backdrop_tag;
  texts.assign(item.parent_image_id, f.parent_primary_image_item_id, f.album_id, f.series_id);
  texts.assign(item.parent_backdrop_id, f.parent_backdrop_item_id, f.series_id);
}

// ---- The field record from a parsed JSON value ----

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string_view> text_at(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get_ref<const std::string&>();
}

// A JSON integer that is not negative ("-0" included).
std::optional<std::uint64_t> non_negative_integer_at(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() == 0) return 0;
  return std::nullopt;
}

std::optional<double> number_at(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

ItemFields<const Json*> fields_from_json(const Json& o) {
  ItemFields<const Json*> f;
  f.id = text_at(o, "Id");
  f.name = text_at(o, "Name");
  f.sort_name = text_at(o, "SortName");
  f.type = text_at(o, "Type");
  f.series_name = text_at(o, "SeriesName");
  f.album_artist = text_at(o, "AlbumArtist");
  f.artist = text_at(o, "Artist");
  if (const Json* genres = member(o, "Genres"); genres && genres->is_array()) f.genres = genres;
  f.genre = text_at(o, "Genre");
  f.index_number = non_negative_integer_at(o, "IndexNumber");
  f.parent_index_number = non_negative_integer_at(o, "ParentIndexNumber");
  f.season_name = text_at(o, "SeasonName");
  f.production_year = non_negative_integer_at(o, "ProductionYear");
  f.overview = text_at(o, "Overview");
  f.community_rating = number_at(o, "CommunityRating");
  f.run_time_ticks = non_negative_integer_at(o, "RunTimeTicks");
  if (const Json* user_data = member(o, "UserData"); user_data && user_data->is_object()) {
    f.played_percentage = number_at(*user_data, "PlayedPercentage");
  }
  const Json* folder = member(o, "IsFolder");
  f.is_folder = folder && folder->is_boolean() && folder->get<bool>();
  const Json* tags = member(o, "ImageTags");
  f.has_primary_tag = tags && tags->is_object() && text_at(*tags, "Primary");
  const Json* backdrops = member(o, "BackdropImageTags");
  f.has_backdrop_tag = backdrops && backdrops->is_array() && !backdrops->empty();
  f.parent_primary_image_item_id = text_at(o, "ParentPrimaryImageItemId");
  f.album_id = text_at(o, "AlbumId");
  f.series_id = text_at(o, "SeriesId");
  f.parent_backdrop_item_id = text_at(o, "ParentBackdropItemId");
  return f;
}

// ---- The field record from simdjson's document ----

enum class Key {
  Other,
  Id,
  Name,
  SortName,
  Type,
  SeriesName,
  AlbumArtist,
  Artist,
  Genres,
  Genre,
  IndexNumber,
  ParentIndexNumber,
  SeasonName,
  ProductionYear,
  Overview,
  CommunityRating,
  RunTimeTicks,
  UserData,
  IsFolder,
  ImageTags,
  BackdropImageTags,
  ParentPrimaryImageItemId,
  AlbumId,
  SeriesId,
  ParentBackdropItemId,
};

// Items carry dozens of keys, most of which are not read: the length picks the few candidates,
// which are compared as fixed-size blocks.
Key key_of(std::string_view name) {
  auto is = [&](std::string_view candidate) { return name == candidate; };
  switch (name.size()) {
    case 2: return is("Id") ? Key::Id : Key::Other;
    case 4: return is("Name") ? Key::Name : is("Type") ? Key::Type : Key::Other;
    case 5: return is("Genre") ? Key::Genre : Key::Other;
    case 6: return is("Genres") ? Key::Genres : is("Artist") ? Key::Artist : Key::Other;
    case 7: return is("AlbumId") ? Key::AlbumId : Key::Other;
    case 8:
      return is("SortName")   ? Key::SortName
             : is("Overview") ? Key::Overview
             : is("UserData") ? Key::UserData
             : is("IsFolder") ? Key::IsFolder
             : is("SeriesId") ? Key::SeriesId
                              : Key::Other;
    case 9: return is("ImageTags") ? Key::ImageTags : Key::Other;
    case 10: return is("SeriesName") ? Key::SeriesName : is("SeasonName") ? Key::SeasonName : Key::Other;
    case 11: return is("AlbumArtist") ? Key::AlbumArtist : is("IndexNumber") ? Key::IndexNumber : Key::Other;
    case 12: return is("RunTimeTicks") ? Key::RunTimeTicks : Key::Other;
    case 14: return is("ProductionYear") ? Key::ProductionYear : Key::Other;
    case 15: return is("CommunityRating") ? Key::CommunityRating : Key::Other;
    case 17:
      return is("ParentIndexNumber")   ? Key::ParentIndexNumber
             : is("BackdropImageTags") ? Key::BackdropImageTags
                                       : Key::Other;
    case 20: return is("ParentBackdropItemId") ? Key::ParentBackdropItemId : Key::Other;
    case 24: return is("ParentPrimaryImageItemId") ? Key::ParentPrimaryImageItemId : Key::Other;
    default: return Key::Other;
  }
}

// Each reader below looks at one value only. An object's members are visited in text order and
// every member overwrites what an earlier one with the same key gave, so a repeated key ends up
// with its last value, as in the JSON tree. The texts are views into the parser's buffers.

std::optional<std::string_view> text_of(dom::element v) {
  std::string_view text;
  if (v.get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

// A JSON integer that is not negative: simdjson reads "-0" as the integer 0 (as nlohmann does) and
// refuses negative integers and numbers with a fraction or an exponent here.
std::optional<std::uint64_t> non_negative_integer_of(dom::element v) {
  std::uint64_t n = 0;
  if (v.get_uint64().get(n) != simdjson::SUCCESS) return std::nullopt;
  return n;
}

// Any number, as a double (integers are widened as the JSON tree does).
std::optional<double> number_of(dom::element v) {
  double d = 0;
  if (v.get_double().get(d) != simdjson::SUCCESS) return std::nullopt;
  return d;
}

std::optional<dom::array> array_of(dom::element v) {
  dom::array array;
  if (v.get_array().get(array) != simdjson::SUCCESS) return std::nullopt;
  return array;
}

// The last member named key of an object value; nothing for other values.
std::optional<dom::element> last_member(dom::element v, std::string_view key) {
  dom::object object;
  if (v.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  std::optional<dom::element> found;
  for (const dom::key_value_pair& member : object) {
    if (member.key == key) found = member.value;
  }
  return found;
}

bool is_true(dom::element v) {
  bool b = false;
  return v.get_bool().get(b) == simdjson::SUCCESS && b;
}

bool is_non_empty_array(dom::element v) {
  dom::array array;
  return v.get_array().get(array) == simdjson::SUCCESS && array.size() > 0;
}

using DomFields = ItemFields<dom::array>;

void read_member(DomFields& f, std::string_view key, dom::element v) {
  switch (key_of(key)) {
    case Key::Other: break;
    case Key::Id: f.id = text_of(v); break;
    case Key::Name: f.name = text_of(v); break;
    case Key::SortName: f.sort_name = text_of(v); break;
    case Key::Type: f.type = text_of(v); break;
    case Key::SeriesName: f.series_name = text_of(v); break;
    case Key::AlbumArtist: f.album_artist = text_of(v); break;
    case Key::Artist: f.artist = text_of(v); break;
    case Key::Genres: f.genres = array_of(v); break;
    case Key::Genre: f.genre = text_of(v); break;
    case Key::IndexNumber: f.index_number = non_negative_integer_of(v); break;
    case Key::ParentIndexNumber: f.parent_index_number = non_negative_integer_of(v); break;
    case Key::SeasonName: f.season_name = text_of(v); break;
    case Key::ProductionYear: f.production_year = non_negative_integer_of(v); break;
    case Key::Overview: f.overview = text_of(v); break;
    case Key::CommunityRating: f.community_rating = number_of(v); break;
    case Key::RunTimeTicks: f.run_time_ticks = non_negative_integer_of(v); break;
    case Key::UserData: {
      std::optional<dom::element> played = last_member(v, "PlayedPercentage");
      f.played_percentage = played ? number_of(*played) : std::nullopt;
      break;
    }
    case Key::IsFolder: f.is_folder = is_true(v); break;
    case Key::ImageTags: {
      std::optional<dom::element> primary = last_member(v, "Primary");
      f.has_primary_tag = primary && primary->is_string();
      break;
    }
    case Key::BackdropImageTags: f.has_backdrop_tag = is_non_empty_array(v); break;
    case Key::ParentPrimaryImageItemId: f.parent_primary_image_item_id = text_of(v); break;
    case Key::AlbumId: f.album_id = text_of(v); break;
    case Key::SeriesId: f.series_id = text_of(v); break;
    case Key::ParentBackdropItemId: f.parent_backdrop_item_id = text_of(v); break;
  }
}

std::vector<MediaItem> items_of(dom::element answer, ItemOrder order) {
  std::vector<MediaItem> items;
  std::optional<dom::element> list = last_member(answer, "Items");
  dom::array elements;
  if (!list || list->get_array().get(elements) != simdjson::SUCCESS) return items;
  items.reserve(elements.size());
  TextMaker texts;
  std::optional<detail::LetterSorter> sorter;
  if (order == ItemOrder::ByLetter) sorter.emplace(elements.size());
  for (dom::element element : elements) {
    dom::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) continue;  // no keys, hence no id
    DomFields fields;
    for (const dom::key_value_pair& member : object) read_member(fields, member.key, member.value);
    if (!fields.has_id()) continue;
    MediaItem& item = items.emplace_back();
    fill(item, fields, texts);
    if (sorter) sorter->add(item.sort_name ? *item.sort_name : item.name);
  }
  if (sorter) sorter->sort(items);
  return items;
}

// Parsers keep their buffers between documents, so each thread keeps one. Buffers grown by an
// unusually large answer are given back afterwards.
constexpr std::size_t kKeptParserCapacity = 32u << 20;
static_assert(kItemTextPadding >= simdjson::SIMDJSON_PADDING);

dom::parser& thread_parser() {
  thread_local dom::parser parser;
  return parser;
}

}  // namespace

std::optional<MediaItem> parse_item(const Json& element) {
  if (!element.is_object()) return std::nullopt;  // no keys, hence no id
  ItemFields<const Json*> fields = fields_from_json(element);
  if (!fields.has_id()) return std::nullopt;
  MediaItem item;
  TextMaker texts;
  fill(item, fields, texts);
  return item;
}

std::vector<MediaItem> parse_items(const Json& answer) {
  std::vector<MediaItem> items;
  if (!answer.is_object()) return items;
  const Json* list = member(answer, "Items");
  if (!list || !list->is_array()) return items;
  items.reserve(list->size());
  TextMaker texts;
  for (const Json& element : *list) {
    if (!element.is_object()) continue;
    ItemFields<const Json*> fields = fields_from_json(element);
    if (fields.has_id()) fill(items.emplace_back(), fields, texts);
  }
  return items;
}

namespace {

std::vector<MediaItem> items_from_text(std::string_view text, ItemOrder order, bool padded) {
  if (auto items = detail::parse_items_fast(text, order, padded)) return std::move(*items);
  std::optional<Json> answer = parse_json(text);
  if (!answer) return {};
  std::vector<MediaItem> items = parse_items(*answer);
  if (order == ItemOrder::ByLetter) sort_by_letter(items);
  return items;
}

}  // namespace

std::vector<MediaItem> parse_items_text(std::string_view text, ItemOrder order) {
  return items_from_text(text, order, false);
}

std::vector<MediaItem> parse_items_text(const std::string& text, ItemOrder order) {
  return items_from_text(text, order, text.capacity() - text.size() >= kItemTextPadding);
}

namespace detail {

std::optional<std::vector<MediaItem>> parse_items_fast(std::string_view text, ItemOrder order, bool padded) {
  dom::parser& parser = thread_parser();
  // The same nesting limit as parse_json. A parser without buffers (first use, or a failed
  // allocation) would otherwise take simdjson's own, much deeper, default.
  if (parser.max_depth() != kMaxJsonDepth &&
      parser.allocate(dom::MINIMAL_DOCUMENT_CAPACITY, kMaxJsonDepth) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  dom::element answer;
  std::optional<std::vector<MediaItem>> items;
  if (parser.parse(text.data(), text.size(), !padded).get(answer) == simdjson::SUCCESS) {
    items = items_of(answer, order);
  }
  if (parser.capacity() > kKeptParserCapacity) parser = dom::parser();
  return items;
}

}  // namespace detail

}  // namespace corvella
