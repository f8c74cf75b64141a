#pragma once
// What every library method shares: the value conversions of a record's keys, the artwork of the
// video and the music kinds, and list answers with their "limits".
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "jellyfin/media_item.hpp"
#include "yatse/id_map.hpp"
#include "yatse/params.hpp"

namespace corvella::library {

// "plot": the overview, or "".
std::string plot(const MediaItem& item);
// "year": the production year, or 0.
std::uint64_t year(const MediaItem& item);
// "rating": the community rating widened to a double (a stored 7.2 reads 7.199999809265137),
// 0.0 without one, null when it is not finite.
Json rating(const MediaItem& item);
// "runtime": whole seconds of run time, or 0.
std::uint64_t runtime_seconds(const MediaItem& item);
// "playcount": 1 once 90 % or more has been played, else 0.
std::uint64_t playcount(const MediaItem& item);
// "genre": the genre names, trimmed, without empty pieces.
Json genre(const MediaItem& item);

// "thumbnail", "fanart" and "art" ("poster", "fanart", "thumb") of a movie, show or episode.
void add_video_artwork(Json& record, const MediaItem& item, std::string_view base_url);
// "thumbnail", "fanart" and "art" ("fanart", "thumb") of an artist or album.
void add_music_artwork(Json& record, const MediaItem& item, std::string_view base_url);

// {"end": end, "start": start, "total": total}.
Json limits(std::size_t start, std::size_t end, std::size_t total);
// {key: [], "limits": {"end": 0, "start": 0, "total": 0}}.
Json empty_list(std::string_view key);

// The Kodi id of every item, in list order; new items get the next ids.
std::vector<KodiId> register_ids(const IdMap& ids, std::span<const MediaItem> items);

// A list answer over `total` records: {key: the records of the slice the request's "limits"
// asks for, "limits": ...}. Only the records inside the slice are built, by `record(index)`.
Json list_answer(std::string_view key, const RpcParams& params, std::size_t total,
                 const std::function<Json(std::size_t)>& record);

// list_answer over library items: every item gets its Kodi id first, in list order (so a first
// listing numbers new items in that order, whatever slice it asks for), then the records of the
// slice are built by `record(item, kodi_id)`.
Json item_list_answer(std::string_view key, const RpcParams& params, std::span<const MediaItem> items,
                      const IdMap& ids, const std::function<Json(const MediaItem&, KodiId)>& record);

// The first item with exactly that media server id, or nullptr.
const MediaItem* find_item(std::span<const MediaItem> items, std::string_view id);

}  // namespace corvella::library
