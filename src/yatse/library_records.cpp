/*
 * Derives the plain values of library records from media items and assembles the list answers
 * around them. item_list_answer gives the items their Kodi ids and passes on to list_answer, which
 * cuts the requested window and joins the records as text before the result becomes a Json value.
 * In the other direction, known_id takes an id parameter back to the media server id, with which
 * find_item picks the item out of a list.
 */
#include "yatse/library_records.hpp"

#include "core/unicode.hpp"

namespace corvella::library {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr float kPlayedPercentage = 90.0f;
// About the length of one movie record, to size a list's text once.
constexpr std::size_t kRecordSizeGuess = 1024;

}  // namespace

// A view into the item's own text: the item must outlive it.
std::string_view plot(const MediaItem& item) { return item.overview ? std::string_view(*item.overview) : ""; }

std::uint64_t year(const MediaItem& item) { return item.production_year.value_or(0); }

double rating(const MediaItem& item) {
  return item.community_rating ? static_cast<double>(*item.community_rating) : 0.0;
}

// Whole seconds, the rest cut off: 25,999,999 ticks give 2.
std::uint64_t runtime_seconds(const MediaItem& item) { return item.run_time_ticks.value_or(0) / kTicksPerSecond; }

// Only 0 or 1, never a real count: 89.9 percent gives 0, 90 gives 1, and an item without a
// percentage gives 0.
std::uint64_t playcount(const MediaItem& item) {
  return item.played_percentage && *item.played_percentage >= kPlayedPercentage ? 1 : 0;
}

// Views into item.genres, valid as long as the item. Blank pieces are dropped: "Drama, ,Comedy"
// gives "Drama" and "Comedy".
std::vector<std::string_view> genre(const MediaItem& item) {
  std::vector<std::string_view> names;
  if (!item.genres) return names;
  std::string_view rest = *item.genres;
  for (;;) {
    std::size_t comma = rest.find(',');
    std::string_view piece = unicode::trim(rest.substr(0, comma));
    if (!piece.empty()) names.push_back(piece);
    // Tested after the piece is taken, so the text behind the last comma counts too.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return names;
}

Artwork Artwork::video(const MediaItem& item, std::string_view base_url) {
  return {item.backdrop_url(base_url), item.poster_url(base_url), item.thumb_url(base_url)};
}

Artwork Artwork::music(const MediaItem& item, std::string_view base_url) {
  // Music has no poster; the empty text makes write_art leave that member out.
  return {item.backdrop_url(base_url), "", item.square_url(base_url)};
}

void Artwork::write_art(JsonObjectWriter& record) const {
  record.object("art", [&](JsonObjectWriter& art) {
    art.string("fanart", fanart);
    if (!poster.empty()) art.string("poster", poster);
    art.string("thumb", thumb);
  });
}

Json limits(std::size_t start, std::size_t end, std::size_t total) {
  return Json{{"end", end}, {"start", start}, {"total", total}};
}

Json empty_list(std::string_view key) {
  Json answer = Json::object();
  answer[std::string(key)] = Json::array();
  answer["limits"] = limits(0, 0, 0);
  return answer;
}

Json list_answer(std::string_view key, const RpcParams& params, std::size_t total, const RecordWriter& record) {
  // The window is half open, and start must not exceed end, or the unsigned difference below would
  // wrap.
  auto [start, end] = parse_limits(params, total);
  std::string records = "[";
  records.reserve((end - start) * kRecordSizeGuess);
  for (std::size_t i = start; i < end; ++i) {
    if (i > start) records += ',';
    // Must append exactly one complete JSON value, as the commas and brackets are added here. `i`
    // counts in the whole list, not in the window.
    record(records, i);
  }
  records += ']';
  Json answer = Json::object();
  answer[std::string(key)] = json_text(records);
  answer["limits"] = limits(start, end, total);
  return answer;
}

Json item_list_answer(std::string_view key, const RpcParams& params, std::span<const MediaItem> items, const IdMap& ids,
                      const ItemRecordWriter& record) {
  std::vector<KodiId> kodi_ids;
  kodi_ids.reserve(items.size());
  // Runs over the whole list, not only the requested window: a request for 50 of 2000 items
  // registers all 2000.
  for (const MediaItem& item : items) kodi_ids.push_back(ids.get_or_create(item.id));
  return list_answer(key, params, items.size(),
                     [&](std::string& out, std::size_t i) { record(out, items[i], kodi_ids[i]); });
}

Json record_value(const std::function<void(std::string& out)>& record) {
  std::string text;
  record(text);
  return json_text(text);
}

// Nothing both for a missing parameter and for an unknown id; only the second is logged, by
// ids.find.
std::optional<KnownId> known_id(const RpcParams& params, std::string_view name, const IdMap& ids) {
  std::optional<KodiId> kodi = param_id(params, name);
  if (!kodi) return std::nullopt;
  std::optional<std::string> jellyfin = ids.find(name, *kodi);
  if (!jellyfin) return std::nullopt;
  return KnownId{*kodi, std::move(*jellyfin)};
}

// Points into the caller's items; a linear search that gives the first match, or null.
const MediaItem* find_item(std::span<const MediaItem> items, std::string_view id) {
  for (const MediaItem& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

}  // namespace corvella::library
