// Item lists of the server's answers into MediaItem values.
//
// Two readers fill the same field record: one walks a parsed JSON value, the other scans the
// answer's text directly (item lists run to thousands of entries, and building a JSON tree of
// them first costs several times the scan). The scanner handles the common, well-formed case;
// whenever it meets anything it does not fully handle (invalid JSON, a repeated field, an
// unpaired surrogate escape, a number beyond the double range) it gives up and the text goes
// through the JSON parser instead, so both roads always give the same items.
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/unicode.hpp"
#include "jellyfin/media_item.hpp"

namespace corvella {

namespace {

// What an item object holds for the fields we read; each member is set only when the key's
// value has the right JSON type.
struct ItemFields {
  std::optional<std::string> id, name, sort_name, type, series_name, album_artist, artist, genre, season_name,
      overview, parent_primary_image_item_id, album_id, series_id, parent_backdrop_item_id;
  std::optional<std::vector<std::string>> genres;  // the string elements of a "Genres" array
  std::optional<std::uint64_t> index_number, parent_index_number, production_year, run_time_ticks;
  std::optional<double> community_rating, played_percentage;
  bool is_folder = false;
  bool has_primary_tag = false;
  bool has_backdrop_tag = false;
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

template <class T>
std::optional<T> first_of(std::optional<T>& a, std::optional<T>& b) {
  return a ? std::move(a) : std::move(b);
}

std::optional<std::string> joined(std::optional<std::vector<std::string>>& genres) {
  if (!genres || genres->empty()) return std::nullopt;
  std::size_t size = 0;
  for (const auto& g : *genres) size += g.size() + 2;
  std::string out;
  out.reserve(size);
  bool first = true;
  for (const auto& g : *genres) {
    if (!first) out += ", ";
    out += g;
    first = false;
  }
  return out;
}

MediaItem item_from(ItemFields& f) {
  MediaItem item;
  item.id = f.id ? std::move(*f.id) : std::string();
  item.name = f.name ? std::move(*f.name) : std::string("Onbekend");
  item.sort_name = std::move(f.sort_name);
  item.item_type = f.type ? std::move(*f.type) : std::string("Video");
  item.series_name = std::move(f.series_name);
  item.artist = first_of(f.album_artist, f.artist);
  item.genres = joined(f.genres);
  if (!item.genres) item.genres = std::move(f.genre);
  item.index_number = low_32_bits(f.index_number);
  item.parent_index_number = low_32_bits(f.parent_index_number);
  item.season_name = std::move(f.season_name);
  item.production_year = low_32_bits(f.production_year);
  item.overview = std::move(f.overview);
  item.community_rating = as_float(f.community_rating);
  item.run_time_ticks = f.run_time_ticks;
  item.played_percentage = as_float(f.played_percentage);
  item.is_folder = f.is_folder;
  item.has_primary_image = f.has_primary_tag;
  item.has_backdrop = f.has_backdrop_tag;
  // "SeriesId" feeds both chains, so copy it for the first.
  if (f.parent_primary_image_item_id) {
    item.parent_image_id = std::move(f.parent_primary_image_item_id);
  } else if (f.album_id) {
    item.parent_image_id = std::move(f.album_id);
  } else {
    item.parent_image_id = f.series_id;
  }
  item.parent_backdrop_id = first_of(f.parent_backdrop_item_id, f.series_id);
  return item;
}

// ---- The field record from a parsed JSON value ----

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_at(const Json& object, std::string_view key) {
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

ItemFields fields_from_json(const Json& o) {
  ItemFields f;
  f.id = text_at(o, "Id");
  f.name = text_at(o, "Name");
  f.sort_name = text_at(o, "SortName");
  f.type = text_at(o, "Type");
  f.series_name = text_at(o, "SeriesName");
  f.album_artist = text_at(o, "AlbumArtist");
  f.artist = text_at(o, "Artist");
  if (const Json* genres = member(o, "Genres"); genres && genres->is_array()) {
    f.genres.emplace();
    for (const Json& g : *genres) {
      if (g.is_string()) f.genres->push_back(g.get_ref<const std::string&>());
    }
  }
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

// ---- The field record straight from the answer's text ----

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
  Count,
};

Key key_of(std::string_view k) {
  struct Entry {
    std::string_view name;
    Key key;
  };
  static constexpr Entry kKeys[] = {
      {"Id", Key::Id},
      {"Name", Key::Name},
      {"SortName", Key::SortName},
      {"Type", Key::Type},
      {"SeriesName", Key::SeriesName},
      {"AlbumArtist", Key::AlbumArtist},
      {"Artist", Key::Artist},
      {"Genres", Key::Genres},
      {"Genre", Key::Genre},
      {"IndexNumber", Key::IndexNumber},
      {"ParentIndexNumber", Key::ParentIndexNumber},
      {"SeasonName", Key::SeasonName},
      {"ProductionYear", Key::ProductionYear},
      {"Overview", Key::Overview},
      {"CommunityRating", Key::CommunityRating},
      {"RunTimeTicks", Key::RunTimeTicks},
      {"UserData", Key::UserData},
      {"IsFolder", Key::IsFolder},
      {"ImageTags", Key::ImageTags},
      {"BackdropImageTags", Key::BackdropImageTags},
      {"ParentPrimaryImageItemId", Key::ParentPrimaryImageItemId},
      {"AlbumId", Key::AlbumId},
      {"SeriesId", Key::SeriesId},
      {"ParentBackdropItemId", Key::ParentBackdropItemId},
  };
  for (const Entry& e : kKeys) {
    if (e.name.size() == k.size() && e.name[0] == k[0] && std::memcmp(e.name.data(), k.data(), k.size()) == 0) {
      return e.key;
    }
  }
  return Key::Other;
}

// A number token, read the way the JSON parser classifies it: an integer without a sign that
// fits 64 bits is unsigned, one with a sign that fits is signed, anything else is a double.
struct NumberToken {
  std::string_view text;
  bool integer = false;  // no fraction and no exponent
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // The items of an answer; nothing when the scan had to give up.
  std::optional<std::vector<MediaItem>> item_list() {
    std::vector<MediaItem> items;
    skip_ws();
    if (!at('{')) return std::nullopt;  // other values are rare: leave them to the parser
    bool seen_items = false;
    bool ok = object([&](std::string_view key) {
      if (key != "Items") return value();
      if (seen_items) return false;
      seen_items = true;
      if (!at('[')) return value();
      return array([&] {
        if (!at('{')) return value();
        ItemFields fields;
        if (!item(fields)) return false;
        if (fields.id && !fields.id->empty()) items.push_back(item_from(fields));
        return true;
      });
    });
    if (!ok) return std::nullopt;
    skip_ws();
    if (p_ != end_) return std::nullopt;
    return items;
  }

 private:
  bool at(char c) const { return p_ < end_ && *p_ == c; }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // An object at p_: calls on_member(key) with p_ at each member's value.
  template <class OnMember>
  bool object(OnMember&& on_member) {
    if (++depth_ > kMaxJsonDepth) return false;
    ++p_;
    skip_ws();
    if (at('}')) {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      if (!at('"')) return false;
      key_.clear();
      if (!string(&key_)) return false;
      skip_ws();
      if (!at(':')) return false;
      ++p_;
      skip_ws();
      if (!on_member(std::string_view(key_))) return false;
      skip_ws();
      if (at(',')) {
        ++p_;
        skip_ws();
        continue;
      }
      if (!at('}')) return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  // An array at p_: calls on_element() with p_ at each element.
  template <class OnElement>
  bool array(OnElement&& on_element) {
    if (++depth_ > kMaxJsonDepth) return false;
    ++p_;
    skip_ws();
    if (at(']')) {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      if (!on_element()) return false;
      skip_ws();
      if (at(',')) {
        ++p_;
        skip_ws();
        continue;
      }
      if (!at(']')) return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  // Any value, checked and passed over.
  bool value() {
    if (p_ >= end_) return false;
    switch (*p_) {
      case '"': return string(nullptr);
      case '{': return object([this](std::string_view) { return value(); });
      case '[': return array([this] { return value(); });
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: {
        NumberToken n;
        return number(n);
      }
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(char32_t& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int d = hex_digit(p_[i]);
      if (d < 0) return false;
      out = out * 16 + static_cast<char32_t>(d);
    }
    p_ += 4;
    return true;
  }

  // One well-formed UTF-8 sequence of two to four bytes at p_ (the first byte >= 0x80).
  bool utf8_sequence() {
    auto b = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
    auto cont = [&](std::ptrdiff_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
      return p_ + i < end_ && b(i) >= lo && b(i) <= hi;
    };
    unsigned char c = b(0);
    int length = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = cont(1) ? 2 : 0;
    } else if (c == 0xE0) {
      length = cont(1, 0xA0) && cont(2) ? 3 : 0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      length = cont(1) && cont(2) ? 3 : 0;
    } else if (c == 0xED) {
      length = cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    } else if (c == 0xF0) {
      length = cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    } else if (c >= 0xF1 && c <= 0xF3) {
      length = cont(1) && cont(2) && cont(3) ? 4 : 0;
    } else if (c == 0xF4) {
      length = cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    }
    p_ += length;
    return length > 0;
  }

  bool escape(std::string* out) {
    if (p_ >= end_) return false;
    char c = *p_++;
    char plain = 0;
    switch (c) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        char32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) {
          // Only a high surrogate directly followed by an escaped low one.
          char32_t low = 0;
          if (cp > 0xDBFF || end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) unicode::append_utf8(*out, cp);
        return true;
      }
      default: return false;
    }
    if (out) out->push_back(plain);
    return true;
  }

  // True when one of the eight bytes ends a plain ASCII run: a quote, a backslash, a control
  // character or a byte of a multi-byte sequence.
  static bool has_special_byte(std::uint64_t v) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    std::uint64_t below_space = (v - ones * 0x20) & ~v & highs;
    return (has_zero(v ^ (ones * '"')) | has_zero(v ^ (ones * '\\')) | below_space | (v & highs)) != 0;
  }

  // A string at p_ (its opening quote); decoded into out when out is given.
  bool string(std::string* out) {
    ++p_;
    const char* run = p_;
    for (;;) {
      while (end_ - p_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p_, sizeof word);
        if (has_special_byte(word)) break;
        p_ += 8;
      }
      if (p_ >= end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (out) out->append(run, static_cast<std::size_t>(p_ - run));
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (out) out->append(run, static_cast<std::size_t>(p_ - run));
        ++p_;
        if (!escape(out)) return false;
        run = p_;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++p_;
      } else if (!utf8_sequence()) {
        return false;
      }
    }
  }

  bool digits() {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > start;
  }

  bool number(NumberToken& n) {
    const char* start = p_;
    if (at('-')) ++p_;
    if (at('0')) {
      ++p_;
    } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
      digits();
    } else {
      return false;
    }
    n.integer = true;
    if (at('.')) {
      ++p_;
      if (!digits()) return false;
      n.integer = false;
    }
    if (at('e') || at('E')) {
      ++p_;
      if (at('+') || at('-')) ++p_;
      if (!digits()) return false;
      n.integer = false;
    }
    n.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  // A non-negative integer field: set when the value is such an integer, checked otherwise.
  bool unsigned_field(std::optional<std::uint64_t>& field) {
    if (p_ >= end_ || !(*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) return value();
    NumberToken n;
    if (!number(n)) return false;
    if (!n.integer) return true;
    if (n.text == "-0") {
      field = 0;
      return true;
    }
    if (n.text.front() == '-') return true;  // negative
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    if (ec == std::errc() && end == n.text.data() + n.text.size()) field = v;  // too large: a double
    return true;
  }

  // A number field of any kind, as a double.
  bool double_field(std::optional<double>& field) {
    if (p_ >= end_ || !(*p_ == '-' || (*p_ >= '0' && *p_ <= '9'))) return value();
    NumberToken n;
    if (!number(n)) return false;
    const char* first = n.text.data();
    const char* last = first + n.text.size();
    if (n.integer) {
      // Integers that fit 64 bits are held as integers and widened, which also makes "-0" 0.0.
      if (n.text.front() == '-') {
        std::int64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
          field = static_cast<double>(v);
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
          field = static_cast<double>(v);
          return true;
        }
      }
    }
    double d = 0;
    auto [end, ec] = std::from_chars(first, last, d);
    if (ec != std::errc() || end != last) return false;  // beyond the double range: leave it to the parser
    field = d;
    return true;
  }

  bool text_field(std::optional<std::string>& field) {
    if (!at('"')) return value();
    field.emplace();
    return string(&*field);
  }

  bool item(ItemFields& f) {
    bool seen[static_cast<std::size_t>(Key::Count)] = {};
    return object([&](std::string_view name) {
      Key key = key_of(name);
      if (key != Key::Other) {
        bool& was_seen = seen[static_cast<std::size_t>(key)];
        if (was_seen) return false;  // a repeated field: the parser knows which one counts
        was_seen = true;
      }
      switch (key) {
        case Key::Other: return value();
        case Key::Id: return text_field(f.id);
        case Key::Name: return text_field(f.name);
        case Key::SortName: return text_field(f.sort_name);
        case Key::Type: return text_field(f.type);
        case Key::SeriesName: return text_field(f.series_name);
        case Key::AlbumArtist: return text_field(f.album_artist);
        case Key::Artist: return text_field(f.artist);
        case Key::Genre: return text_field(f.genre);
        case Key::SeasonName: return text_field(f.season_name);
        case Key::Overview: return text_field(f.overview);
        case Key::ParentPrimaryImageItemId: return text_field(f.parent_primary_image_item_id);
        case Key::AlbumId: return text_field(f.album_id);
        case Key::SeriesId: return text_field(f.series_id);
        case Key::ParentBackdropItemId: return text_field(f.parent_backdrop_item_id);
        case Key::IndexNumber: return unsigned_field(f.index_number);
        case Key::ParentIndexNumber: return unsigned_field(f.parent_index_number);
        case Key::ProductionYear: return unsigned_field(f.production_year);
        case Key::RunTimeTicks: return unsigned_field(f.run_time_ticks);
        case Key::CommunityRating: return double_field(f.community_rating);
        case Key::IsFolder:
          f.is_folder = at('t');
          return value();
        case Key::Genres:
          if (!at('[')) return value();
          f.genres.emplace();
          return array([&] {
            if (!at('"')) return value();
            f.genres->emplace_back();
            return string(&f.genres->back());
          });
        case Key::BackdropImageTags:
          if (!at('[')) return value();
          return array([&] {
            f.has_backdrop_tag = true;
            return value();
          });
        case Key::ImageTags: {
          if (!at('{')) return value();
          bool seen_primary = false;
          return object([&](std::string_view tag) {
            if (tag != "Primary") return value();
            if (seen_primary) return false;
            seen_primary = true;
            f.has_primary_tag = at('"');
            return value();
          });
        }
        case Key::UserData: {
          if (!at('{')) return value();
          bool seen_played = false;
          return object([&](std::string_view field) {
            if (field != "PlayedPercentage") return value();
            if (seen_played) return false;
            seen_played = true;
            return double_field(f.played_percentage);
          });
        }
        case Key::Count: break;
      }
      return false;
    });
  }

  const char* p_;
  const char* end_;
  std::size_t depth_ = 0;
  std::string key_;
};

}  // namespace

std::optional<MediaItem> parse_item(const Json& element) {
  if (!element.is_object()) return std::nullopt;  // no keys, hence no id
  ItemFields fields = fields_from_json(element);
  if (!fields.id || fields.id->empty()) return std::nullopt;
  return item_from(fields);
}

std::vector<MediaItem> parse_items(const Json& answer) {
  std::vector<MediaItem> items;
  if (!answer.is_object()) return items;
  const Json* list = member(answer, "Items");
  if (!list || !list->is_array()) return items;
  items.reserve(list->size());
  for (const Json& element : *list) {
    if (auto item = parse_item(element)) items.push_back(std::move(*item));
  }
  return items;
}

std::vector<MediaItem> parse_items_text(std::string_view text) {
  if (auto scanned = Scanner(text).item_list()) return std::move(*scanned);
  std::optional<Json> answer = parse_json(text);
  if (!answer) return {};
  return parse_items(*answer);
}

namespace detail {
std::optional<std::vector<MediaItem>> scan_items_text(std::string_view text) { return Scanner(text).item_list(); }
}  // namespace detail

}  // namespace corvella
