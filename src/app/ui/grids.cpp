/*
 * Lays out and paints the browsing screens: the detail panel, the artists/albums switch, the
 * dashboard's rows and the card grid with its letter bar. The geometry functions work from their
 * arguments alone, and the painters call them afresh each frame, so a resized window needs no
 * further handling. Clicks on cards and letters are returned to the caller, while the artists
 * header changes the app's state itself. The card grid also writes its column count and card width
 * to the app and takes the pending scroll from it. The painters need an open toolkit window to
 * draw in.
 */
#include "app/ui/grids.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "app/ui/cards.hpp"
#include "app/ui/colour.hpp"
#include "app/ui/draw.hpp"
#include "app/ui/texture.hpp"
#include "app/ui/text.hpp"
#include "core/unicode.hpp"

namespace corvella::ui {

// ---- Geometry ----

DashboardCardSize dashboard_card_size(CardStyle style) {
  // Fixed sizes, unlike the grid's cards, which stretch to fill their row. A poster is 140 wide
  // and 245 high, of which the image takes 195, leaving 50 below it.
  switch (style) {
    case CardStyle::Poster:
      return {140, 245, 195};
    case CardStyle::Square:
      return {160, 210, 160};
    case CardStyle::Wide:
      return {250, 185, 140};
    case CardStyle::PhotoCard:
      return {280, 215, 175};
  }
  return {140, 245, 195};
}

// An open folder is decided first and never gets a letter bar, whatever its section. The pitch is
// a card plus the 16 gap, so 166 aims at cards 150 wide; grid_geometry() then widens them to fill
// the row.
GridChoice grid_choice(const KioskApp& app) {
  const std::size_t s = app.current_section();
  if (!app.folder_stack.empty()) {
    switch (s) {
      case kMusicSection:
        return {176, CardStyle::Square, false};
      case kPhotosSection:
        return {296, CardStyle::PhotoCard, false};
      case kMusicVideosSection:
        return {266, CardStyle::Wide, false};
      default:
        return {166, CardStyle::Poster, false};
    }
  }
  switch (s) {
    case kLiveTvSection:
      return {266, CardStyle::Wide, false};
    case kFilmsSection:
    case kSeriesSection:
    case kFavouritesSection:
      return {166, CardStyle::Poster, true};
    case kMusicSection:
      return {176, CardStyle::Square, true};
    case kPhotosSection:
      return {296, CardStyle::PhotoCard, true};
    case kMusicVideosSection:
      return {266, CardStyle::Wide, true};
    case kYouTubeSection:
      // The channel list has square cards and letters; an opened channel and the other YouTube
      // screens show wide cards without the bar.
      if (app.youtube_screen == YouTubeScreen::Channels && !app.channel_view) return {176, CardStyle::Square, true};
      return {266, CardStyle::Wide, false};
    default:
      return {166, CardStyle::Poster, false};
  }
}

float image_height_factor(CardStyle style) { return card_height_factor(style); }

namespace {
// With a letter bar the grid gives up 14 + 36 + 6 = 56 of the width, and in either case the 12 of
// the reserve, a strip right of the cards for the vertical scrollbar.
constexpr float kBarWidth = 36, kBarGapBefore = 14, kBarGapAfter = 6, kGridReserve = 12, kCardGap = 16;
}

GridGeometry grid_geometry(float available_width, const GridChoice& choice) {
  GridGeometry g;
  float bar = choice.letter_bar ? kBarWidth + kBarGapBefore + kBarGapAfter : 0;
  g.grid_width = std::max(available_width - bar - kGridReserve, 200.0f);
  // n cards have only n - 1 gaps between them, so one gap is added before dividing by the pitch.
  // Example: 1200 available with a bar gives a grid of 1132; 1148 / 166 is 6.9, so 6 columns, and
  // the cards become floor((1132 - 80) / 6) = 175 wide.
  double n = std::floor((g.grid_width + kCardGap) / choice.target_pitch);
  // At least one column, also when the pitch exceeds the grid's minimum width of 200:
  // paint_card_grid() divides by this number.
  g.columns = n >= 1 ? static_cast<std::size_t>(n) : 1;
  g.card_width = std::floor((g.grid_width - static_cast<float>(g.columns - 1) * kCardGap) /
                            static_cast<float>(g.columns));
  g.image_height = g.card_width * image_height_factor(choice.style);
  g.card_height = g.image_height + 46;
  return g;
}

// The half-open range of rows to draw, with one spare row at the end. Example: top 500, height 800
// and pitch 280 give first 1 and last 5 + 1 = 6.
std::pair<std::size_t, std::size_t> visible_rows(float top, float height, float pitch, std::size_t rows) {
  if (rows == 0 || pitch <= 0) return {0, 0};
  auto first = static_cast<long long>(std::floor(std::max(top, 0.0f) / pitch));
  auto last = static_cast<long long>(std::ceil((std::max(top, 0.0f) + std::max(height, 0.0f)) / pitch)) + 1;
  auto count = static_cast<long long>(rows);
  // Past the end the range slides back at its full length instead of being cut off, so a scroll
  // position left over from a longer list still shows rows. With 5 rows, pitch 280, height 800 and
  // top 5000, the range 17 to 22 becomes 0 to 5.
  if (last > count) {
    long long len = last - first;
    last = count;
    first = std::max(0LL, count - len);
  }
  first = std::clamp(first, 0LL, count);
  return {static_cast<std::size_t>(first), static_cast<std::size_t>(std::max(first, last))};
}

LetterBarGeometry letter_bar_geometry(float h) {
  LetterBarGeometry g;
  // 27 cells and the 26 one-pixel gaps between them, which paint_letter_bar() sets as item
  // spacing, with 10 to spare. A height of 300 gives cells of 9.8 and a top gap of 5; at 600 the
  // cells stop at 18 and the gap grows to 44. Below 279 the cells stay at 9 and use up the spare
  // space.
  g.cell = std::clamp((h - 26 - 10) / 27, 9.0f, 18.0f);
  g.letter = std::clamp(0.72f * g.cell, 8.0f, 12.5f);
  float stack = 27 * g.cell + 26;
  g.top_gap = h > stack ? std::max((h - stack) / 2, 2.0f) : 2.0f;
  return g;
}

// ---- Detail panel ----

namespace {

// The named types come before the folder test: a series or season that is also marked as a folder
// would otherwise get the general folder text.
std::string action_hint(const MediaItem& item) {
  const std::string& t = item.item_type;
  if (t == "Photo") return "🔍  Foto Bekijken (Enter / OK)";
  if (t == "Series") return "📺  Seizoenen Bekijken (Enter / OK)";
  if (t == "Season") return "🎬  Afleveringen Bekijken (Enter / OK)";
  if (item.is_folder || t == "MusicArtist" || t == "PhotoAlbum" || t == "MusicAlbum") {
    return "📂  Map Openen (Enter / OK)";
  }
  return "▶  Afspelen (Enter / OK)";
}

RepaintRequest repaint_of(const KioskApp& app) { return app.gui_context; }

// A view into the app's configuration, not a copy: use it at once and don't keep it across a
// change of the settings.
std::string_view server_url(const KioskApp& app) { return app.config.jellyfin.server_url; }

}  // namespace

void paint_detail_panel(KioskApp& app, const std::optional<MediaItem>& item) {
  float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  // The place is reserved before anything is painted, and with no item the empty panel still takes
  // its 200, so what lies below doesn't jump when the selection comes or goes.
  ImGui::Dummy(ImVec2(width, 200));
  ImVec2 p_min = ImGui::GetItemRectMin();
  ImVec2 p_max = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p_min, p_max, rgb(0x121822), 12.0f);
  dl->AddRect(p_min, p_max, rgba(255, 255, 255, 12), 12.0f, 0, 1.0f);
  if (item) {
    // The backdrop's box is 340 by 168 at the right edge. Its place is kept free of text even
    // while the image is loading, so the texts don't reflow when it arrives.
    ImVec2 b_min(p_max.x - 356, p_min.y + 16), b_max(p_max.x - 16, p_min.y + 184);
    ImageStatus backdrop =
        app.image_cache.get_or_load(repaint_of(app), item->backdrop_url(server_url(app)), pixel_size(ImVec2(b_max.x - b_min.x, b_max.y - b_min.y)));
    if (backdrop.ready()) draw_texture(dl, backdrop.texture->id, b_min, b_max, 8.0f);

    float x = p_min.x + 16, y = p_min.y + 16;
    // The texts end where the backdrop's place begins, 16 before it.
    const float text_width = std::max(b_min.x - 16 - x, 0.0f);
    const std::optional<std::string>& over = item->series_name ? item->series_name : item->artist;
    if (over) {
      // Upper case first, then shortened: capitals are usually wider, so a text fitted before the
      // conversion could run past its width.
      std::string upper = shorten_to_width(unicode::to_upper(*over), 13, text_width);
      draw_text(dl, ImVec2(x, y), upper, 13, rgb(0x00B8F5));
      y += text_size_noting_glyphs(upper, 13).y + 4;
    }
    const std::string name = shorten_to_width(item->name, 24, text_width);
    draw_text(dl, ImVec2(x, y), name, 24, kWhite);
    y += text_size_noting_glyphs(name, 24).y + 6;

    float bx = x;
    if (item->production_year) {
      bx = draw_badge(dl, std::to_string(*item->production_year), rgb(0x2D3748), rgb(0xE2E8F0), bx, y);
    }
    if (item->community_rating) {
      bx = draw_badge(dl, fmt::format("★ {:.1f}", *item->community_rating), rgb(0xB45309), rgb(0xFEF3C7), bx, y);
    }
    if (item->run_time_ticks) {
      bx = draw_badge(dl, running_time_text(*item->run_time_ticks), rgb(0x2D3748), rgb(0xE2E8F0), bx, y);
    }
    // The type badge is drawn for every item, so the badge row is never empty and the fixed step
    // of 28 below always applies.
    draw_badge(dl, item->item_type, rgb(0x145373), rgb(0xBAE6FD), bx, y);
    y += 28;

    if (item->overview) {
      std::string text = shorten_to_width(*item->overview, shorten(*item->overview, 140, 137), 13, text_width);
      draw_text(dl, ImVec2(x, y), text, 13, rgb(0xBEC8D7));
      y += text_size_noting_glyphs(text, 13).y + 10;
    }
    ImVec2 pill_min(x, y), pill_max(x + 220, y + 30);
    dl->AddRectFilled(pill_min, pill_max, rgb(0x00A4DC), 15.0f);
    draw_text_centred(dl, ImVec2(x + 110, y + 15), action_hint(*item), 13, kWhite);
  }
  gap(16);
}

void paint_artists_header(KioskApp& app) {
  label("Weergave:", 16, rgb(0x96A0AF));
  ImGui::SameLine(0, 8);
  {
    std::string artists = ui_text("🎤  Artiesten (A-Z)");
    // The explicit width matters: at zero a selectable takes the rest of the line and leaves no
    // room for the next one. It is measured on the mapped text, the same string that is drawn.
    if (ImGui::Selectable(artists.c_str(), !app.music_shows_albums, 0, ImVec2(ImGui::CalcTextSize(artists.c_str()).x, 0))) {
      app.music_shows_albums = false;
      // The index counted in the other list and would point at an unrelated item here.
      app.selected = 0;
    }
  }
  ImGui::SameLine();
  {
    std::string albums = ui_text("💿  Albums");
    if (ImGui::Selectable(albums.c_str(), app.music_shows_albums, 0, ImVec2(ImGui::CalcTextSize(albums.c_str()).x, 0))) {
      app.music_shows_albums = true;
      app.selected = 0;
    }
  }
  ImGui::SameLine(0, 16);
  label("• Druk op een letter op je toetsenbord om te springen, Tab om te wisselen", 13, rgb(0x788291));
  gap(12);
}

// ---- Dashboard ----

std::optional<std::pair<std::size_t, std::size_t>> paint_dashboard(KioskApp& app) {
  std::optional<std::pair<std::size_t, std::size_t>> clicked;
  std::vector<DashboardRow> rows = app.get_dashboard_rows();
  ImGui::BeginChild("dashboard", ImVec2(0, 0), false);
  const RepaintRequest repaint = repaint_of(app);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const DashboardRow& row = rows[r];
    bool row_focused = app.focus == FocusArea::Content && app.dashboard_row == r;
    label(row.title, 20, row_focused ? rgb(0x00B8F5) : kWhite);
    gap(6);
    DashboardCardSize size = dashboard_card_size(row.style);
    // Room for the horizontal scrollbar and the padding on top of the card, so that the row
    // scrolls sideways only.
    float row_height = size.height + ImGui::GetStyle().ScrollbarSize + ImGui::GetStyle().WindowPadding.y * 2;
    ImGui::PushID(static_cast<int>(r));
    std::string id = fmt::format("dash_row_{}", r);
    ImGui::BeginChild(id.c_str(), ImVec2(0, row_height), false, ImGuiWindowFlags_HorizontalScrollbar);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (std::size_t j = 0; j < row.items.size(); ++j) {
      if (j > 0) ImGui::SameLine(0, 10);
      ImGui::PushID(static_cast<int>(j));
      // Cards far outside the row's view only take their place.
      ImVec2 pos = ImGui::GetCursorScreenPos();
      bool focused = row_focused && app.dashboard_col == j;
      // The button is submitted for hidden cards too: it gives the row its full scroll width and
      // lets the focused card be scrolled to.
      if (ImGui::InvisibleButton("card", ImVec2(size.width, size.height))) clicked = std::make_pair(r, j);
      if (focused) ImGui::SetScrollHereX(0.5f);
      if (ImGui::IsItemVisible()) {
        render_card(dl, row.items[j], row.style, CardPaint{pos, ImVec2(pos.x + size.width, pos.y + size.height),
                                                           size.width, size.image_height, focused},
                    server_url(app), app.image_cache, repaint);
      }
      ImGui::PopID();
    }
    ImGui::EndChild();
    // Only after EndChild() is the dashboard the current window again and the row its last item;
    // inside the child this would scroll the row instead.
    if (row_focused) ImGui::SetScrollHereY(0.5f);
    ImGui::PopID();
    gap(16);
  }
  ImGui::EndChild();
  return clicked;
}

// ---- Card grid ----

namespace {

std::optional<char32_t> paint_letter_bar(KioskApp& app, std::optional<char32_t> current_letter) {
  std::optional<char32_t> clicked;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("letters", ImVec2(kBarWidth, 0), false, ImGuiWindowFlags_NoScrollbar);
  LetterBarGeometry g = letter_bar_geometry(ImGui::GetContentRegionAvail().y);
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + g.top_gap);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (std::size_t k = 0; k < kLetterBar.size(); ++k) {
    ImGui::SetCursorPosX((kBarWidth - 26) / 2);
    ImGui::PushID(static_cast<int>(k));
    if (ImGui::InvisibleButton("cell", ImVec2(26, g.cell))) clicked = kLetterBar[k];
    ImGui::PopID();
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    std::string letter;
    unicode::append_utf8(letter, kLetterBar[k]);
    bool focused = app.focus == FocusArea::LetterBar && app.letter_index == k;
    if (focused) {
      dl->AddRectFilled(min, max, rgb(0x00A4DC), 3.0f);
      draw_text_centred(dl, centre, letter, g.letter + 1.5f, kWhite);
    } else {
      bool current = current_letter && *current_letter == kLetterBar[k];
      draw_text_centred(dl, centre, letter, g.letter, current ? kWhite : rgb(0x00B8F5));
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  return clicked;
}

}  // namespace

GridClicks paint_card_grid(KioskApp& app) {
  GridClicks out;
  GridChoice choice = grid_choice(app);
  GridGeometry g = grid_geometry(ImGui::GetContentRegionAvail().x, choice);
  app.grid_columns = g.columns;
  app.card_width = g.card_width;
  // Taken and cleared in one step, so a requested position applies for a single frame and the user
  // can scroll freely afterwards.
  std::optional<float> scroll = std::exchange(app.pending_scroll, std::nullopt);
  GridItems grid = app.get_active_grid_items();
  // The span owns nothing, so grid has to stay alive as long as items is used.
  const std::span<const MediaItem> items = grid.items;
  std::optional<char32_t> current_letter;
  // The selection may lie beyond a list that is empty or has become shorter; no letter is
  // highlighted then.
  if (app.selected < items.size()) current_letter = static_cast<char32_t>(items[app.selected].sort_letter());

  const std::size_t n = g.columns;
  // Rounded up for a last row that is not full: 20 items in 6 columns make (20 + 5) / 6 = 4 rows.
  const std::size_t rows = (items.size() + n - 1) / n;
  const float pitch = g.card_height + kCardGap;

  // Without item spacing a row takes exactly the card height plus the gap, the pitch that the
  // visible rows and the content height are computed with.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  // Only the visible rows are submitted below, so the full height is stated here; the scrollbar
  // would otherwise not cover the whole list. Like the scroll position, it has to be set before
  // BeginChild().
  ImGui::SetNextWindowContentSize(ImVec2(g.grid_width, static_cast<float>(rows) * pitch));
  if (scroll) ImGui::SetNextWindowScroll(ImVec2(0.0f, *scroll));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("grid", ImVec2(g.grid_width + kGridReserve, 0), false);
  ImGui::PopStyleVar();
  if (items.empty()) {
    // A YouTube list still loading is not empty yet: the loading row above says so.
    if (!(app.current_section() == kYouTubeSection && app.folder_stack.empty() && app.youtube_loading)) {
      gap(40);
      label("Geen items gevonden in deze weergave.", 16, rgb(0x96A0AF));
    }
  } else {
    auto [first, last] = visible_rows(ImGui::GetScrollY(), ImGui::GetWindowHeight(), pitch, rows);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const RepaintRequest repaint = repaint_of(app);
    // Skips the rows above in one step: with first at 3 and a pitch of 280 the drawing starts at
    // 840.
    ImGui::SetCursorPosY(static_cast<float>(first) * pitch);
    for (std::size_t row = first; row < last; ++row) {
      ImGui::SetCursorPosX(0);
      for (std::size_t i = row * n; i < std::min(row * n + n, items.size()); ++i) {
        if (i > row * n) ImGui::SameLine(0, kCardGap);
        ImVec2 pos = ImGui::GetCursorScreenPos();
        // The item's index, not its place on screen, so a card keeps its identity between press
        // and release even if the grid scrolls.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::InvisibleButton("card", ImVec2(g.card_width, g.card_height))) out.card = i;
        ImGui::PopID();
        bool focused = app.focus == FocusArea::Content && app.selected == i;
        // Reaches only cards in the rows being drawn; a selection further away is not scrolled to
        // here.
        if (focused) ImGui::SetScrollHereY(0.5f);
        CardPaint where{pos, ImVec2(pos.x + g.card_width, pos.y + g.card_height), g.card_width, g.image_height,
                        focused};
        if (render_card(dl, items[i], choice.style, where, server_url(app), app.image_cache, repaint)) {
          out.loading = true;
        }
      }
      gap(kCardGap);
    }
  }
  ImGui::EndChild();
  if (choice.letter_bar) {
    ImGui::SameLine(0, kBarGapBefore);
    out.letter = paint_letter_bar(app, current_letter);
  }
  ImGui::PopStyleVar();
  return out;
}

}  // namespace corvella::ui
