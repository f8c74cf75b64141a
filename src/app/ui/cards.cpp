#include "app/ui/cards.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "app/ui/colour.hpp"
#include "app/ui/draw.hpp"
#include "app/ui/texture.hpp"
#include "app/ui/text.hpp"

namespace corvella::ui {

namespace {

// Both are built on ten million ticks a second.
constexpr std::uint64_t kTicksPerMinute = 600'000'000;
constexpr std::uint64_t kTicksPerHour = 36'000'000'000;

}  // namespace

// The styles Wide and PhotoCard get 36 characters, the others 24.
std::size_t card_text_limit(CardStyle style) {
  return style == CardStyle::Wide || style == CardStyle::PhotoCard ? 36 : 24;
}

// The comparison is exact, including case; a type not listed here falls through to the film glyph.
std::string_view placeholder_glyph(std::string_view type) {
  if (type == "Audio") return "🎵";
  if (type == "Photo" || type == "PhotoAlbum") return "📷";
  if (type == "Series" || type == "Episode") return "📺";
  if (type == "MusicAlbum") return "💿";
  if (type == "MusicArtist") return "🎤";
  return "🎬";
}

// 54,000,000,000 ticks are 90 minutes: 90 % 60 = 30 and one whole hour, so "1u 30m". Below an hour
// the modulo changes nothing, and less than a minute gives "0m".
std::string running_time_text(std::uint64_t ticks) {
  std::uint64_t minutes = ticks / kTicksPerMinute % 60;
  if (ticks < kTicksPerHour) return fmt::format("{}m", minutes);
  return fmt::format("{}u {}m", ticks / kTicksPerHour, minutes);
}

namespace {

// Episode 3 named "Pilot" becomes "3. Pilot"; an episode without a number keeps its bare name.
std::string whole_title(const MediaItem& item) {
  return item.item_type == "Episode" && item.index_number ? fmt::format("{}. {}", *item.index_number, item.name)
                                                           : item.name;
}

// The first value present wins. An episode looks at its running time, then its series, and stops
// there; other items try series, artist, year and genres in that order. With none of them there is
// no subtitle.
std::optional<std::string> whole_subtitle(const MediaItem& item) {
  std::optional<std::string> text;
  if (item.item_type == "Episode") {
    if (item.run_time_ticks) {
      text = running_time_text(*item.run_time_ticks);
    } else if (item.series_name) {
      text = *item.series_name;
    }
  } else if (item.series_name) {
    text = item.genres ? fmt::format("{} • {}", *item.series_name, *item.genres) : *item.series_name;
  } else if (item.artist) {
    text = *item.artist;
  } else if (item.production_year) {
    text = std::to_string(*item.production_year);
  } else if (item.genres) {
    text = *item.genres;
  }
  return text;
}

}  // namespace

std::string card_title(const MediaItem& item, CardStyle style) {
  return shorten(whole_title(item), card_text_limit(style));
}

std::optional<std::string> card_subtitle(const MediaItem& item, CardStyle style) {
  std::optional<std::string> text = whole_subtitle(item);
  if (!text) return std::nullopt;
  return shorten(*text, card_text_limit(style));
}

// Each enumerator returns inside the switch; the last line covers a value outside the enumeration
// and falls back to the poster.
std::string card_artwork_url(const MediaItem& item, CardStyle style, std::string_view server_url) {
  switch (style) {
    case CardStyle::Poster:
      return item.poster_url(server_url);
    case CardStyle::Square:
      return item.square_url(server_url);
    case CardStyle::Wide:
      return item.thumb_url(server_url);
    case CardStyle::PhotoCard:
      return item.photo_url(server_url);
  }
  return item.poster_url(server_url);
}

bool render_card(ImDrawList* dl, const MediaItem& item, CardStyle style, const CardPaint& where,
                 std::string_view server_url, AsyncImageCache& cache, const RepaintRequest& repaint) {
  const ImVec2 r_min = where.min;
  const ImVec2 r_max(where.min.x + where.image_width, where.min.y + where.image_height);
  if (where.focused) {
    // The ring stands outside the card: let it reach a little past the scroll area's edge, so
    // that a card at the edge keeps its whole ring.
    ImVec4 clip = dl->_ClipRectStack.back();
    // The last argument turns off intersection with the current clip rectangle, which would cut
    // the extra margin away again. The ring's line lies 2.5 outside the artwork and is 3 thick, so
    // it reaches about 4 outwards, the same as the margin.
    dl->PushClipRect(ImVec2(clip.x - 4, clip.y - 4), ImVec2(clip.z + 4, clip.w + 4), false);
    dl->AddRect(ImVec2(r_min.x - 2.5f, r_min.y - 2.5f), ImVec2(r_max.x + 2.5f, r_max.y + 2.5f), rgb(0x00BEFA), 8.0f,
                0, 3.0f);
    dl->PopClipRect();
  }
  // Painted in every case, so the dots and the glyph have a ground to stand on.
  dl->AddRectFilled(r_min, r_max, rgb(0x161C26), 6.0f);

  bool loading = false;
  bool placeholder = false;
  // With no image of its own or of a parent, the cache is not asked at all.
  if (!item.has_primary_image && !item.parent_image_id && !item.parent_backdrop_id) {
    placeholder = true;
  } else {
    ImageStatus status = cache.get_or_load(repaint, card_artwork_url(item, style, server_url),
                                           pixel_size(ImVec2(where.image_width, where.image_height)));
    switch (status.kind) {
      case ImageStatus::Kind::Ready:
        draw_texture(dl, status.texture->id, r_min, r_max, 6.0f);
        break;
      case ImageStatus::Kind::Loading: {
        ImVec2 c((r_min.x + r_max.x) * 0.5f, (r_min.y + r_max.y) * 0.5f);
        // 12% of the shorter side, held between 10 and 18: a side of 120 gives 14.4, while 200
        // would give 24 and is held at 18.
        float r = std::clamp(0.12f * std::min(where.image_width, where.image_height), 10.0f, 18.0f);
        loading_dots(dl, c, r, 2.5f, 2.0f, 1.5f);
        loading = true;
        break;
      }
      // A failed image looks like a missing one and does not count as loading.
      case ImageStatus::Kind::Failed:
        placeholder = true;
        break;
    }
  }
  if (placeholder) {
    draw_text_centred(dl, ImVec2((r_min.x + r_max.x) * 0.5f, (r_min.y + r_max.y) * 0.5f),
                      placeholder_glyph(item.item_type), 34.0f, rgba(255, 255, 255, 120), Face::Symbol);
  }

  // Comes after the artwork so that it lies on top of its lowest 4 units. 45% on an image 320 wide
  // fills 144; the clamp keeps values outside 0 to 100 within the card.
  if (style == CardStyle::Wide && item.played_percentage) {
    float part = std::clamp(*item.played_percentage / 100.0f, 0.0f, 1.0f);
    dl->AddRectFilled(ImVec2(r_min.x, r_max.y - 4), r_max, rgba(0, 0, 0, 160));
    dl->AddRectFilled(ImVec2(r_min.x, r_max.y - 4), ImVec2(r_min.x + where.image_width * part, r_max.y),
                      rgb(0x00B8F5));
  }

  // Wide letters make even a title within the style's limit wider than its card: it is cut further.
  const float centre_x = (where.min.x + where.max.x) * 0.5f;
  // The texts are centred and cut by the whole card, not by the artwork, whose width is given
  // separately.
  const float width = where.max.x - where.min.x;
  const std::size_t limit = card_text_limit(style);
  const std::string title = whole_title(item);
  draw_text_top_centred(dl, ImVec2(centre_x, r_max.y + 6), shorten_to_width(title, shorten(title, limit), 13.0f, width),
                        13.0f, where.focused ? kWhite : rgb(0xD7E1EB));
  // Sits 17 below the top of the title; without a subtitle the space stays blank.
  if (auto sub = whole_subtitle(item)) {
    draw_text_top_centred(dl, ImVec2(centre_x, r_max.y + 23), shorten_to_width(*sub, shorten(*sub, limit), 12.0f, width),
                          12.0f, rgb(0x00B8F5));
  }
  return loading;
}

// A text 30 wide at x = 10 fills 10 to 56, with 8 of padding on each side, and returns 62, which
// leaves a gap of 6.
float draw_badge(ImDrawList* dl, std::string_view text, ImU32 fill, ImU32 text_colour, float x, float y) {
  ImVec2 size = text_size_noting_glyphs(text, 12.0f);
  // An empty text counts as zero wide whatever was measured, so the badge shrinks to its padding
  // of 16.
  if (text.empty()) size = ImVec2(0, size.y);
  dl->AddRectFilled(ImVec2(x, y), ImVec2(x + size.x + 16, y + 20), fill, 5.0f);
  if (!text.empty()) draw_text(dl, ImVec2(x + 8, y + (20 - size.y) / 2), text, 12.0f, text_colour);
  return x + size.x + 16 + 6;
}

}  // namespace corvella::ui
