#include "yatse/library_records.hpp"

#include <cmath>

#include "core/unicode.hpp"

namespace corvella::library {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr float kPlayedPercentage = 90.0f;

}  // namespace

std::string plot(const MediaItem& item) { return item.overview.value_or(""); }

std::uint64_t year(const MediaItem& item) { return item.production_year.value_or(0); }

Json rating(const MediaItem& item) {
  if (!item.community_rating) return 0.0;
  double value = static_cast<double>(*item.community_rating);
  if (!std::isfinite(value)) return nullptr;
  return value;
}

std::uint64_t runtime_seconds(const MediaItem& item) { return item.run_time_ticks.value_or(0) / kTicksPerSecond; }

std::uint64_t playcount(const MediaItem& item) {
  return item.played_percentage && *item.played_percentage >= kPlayedPercentage ? 1 : 0;
}

Json genre(const MediaItem& item) {
  Json names = Json::array();
  if (!item.genres) return names;
  std::string_view rest = *item.genres;
  for (;;) {
    std::size_t comma = rest.find(',');
    std::string_view piece = unicode::trim(rest.substr(0, comma));
    if (!piece.empty()) names.push_back(std::string(piece));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return names;
}

void add_video_artwork(Json& record, const MediaItem& item, std::string_view base_url) {
  std::string thumb = item.thumb_url(base_url);
  std::string fanart = item.backdrop_url(base_url);
  record["art"] = Json{{"fanart", fanart}, {"poster", item.poster_url(base_url)}, {"thumb", thumb}};
  record["fanart"] = std::move(fanart);
  record["thumbnail"] = std::move(thumb);
}

void add_music_artwork(Json& record, const MediaItem& item, std::string_view base_url) {
  std::string thumb = item.square_url(base_url);
  std::string fanart = item.backdrop_url(base_url);
  record["art"] = Json{{"fanart", fanart}, {"thumb", thumb}};
  record["fanart"] = std::move(fanart);
  record["thumbnail"] = std::move(thumb);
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

std::vector<KodiId> register_ids(const IdMap& ids, std::span<const MediaItem> items) {
  std::vector<KodiId> kodi_ids;
  kodi_ids.reserve(items.size());
  for (const MediaItem& item : items) kodi_ids.push_back(ids.get_or_create(item.id));
  return kodi_ids;
}

Json list_answer(std::string_view key, const RpcParams& params, std::size_t total,
                 const std::function<Json(std::size_t)>& record) {
  auto [start, end] = parse_limits(params, total);
  Json records = Json::array();
  records.get_ref<Json::array_t&>().reserve(end - start);
  for (std::size_t i = start; i < end; ++i) records.push_back(record(i));
  Json answer = Json::object();
  answer[std::string(key)] = std::move(records);
  answer["limits"] = limits(start, end, total);
  return answer;
}

Json item_list_answer(std::string_view key, const RpcParams& params, std::span<const MediaItem> items,
                      const IdMap& ids, const std::function<Json(const MediaItem&, KodiId)>& record) {
  const std::vector<KodiId> kodi_ids = register_ids(ids, items);
  return list_answer(key, params, items.size(), [&](std::size_t i) { return record(items[i], kodi_ids[i]); });
}

const MediaItem* find_item(std::span<const MediaItem> items, std::string_view id) {
  for (const MediaItem& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

}  // namespace corvella::library
