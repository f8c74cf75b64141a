/*
 * Paints an open folder as an album and computes the texts it shows. Each frame, paint_album_view
 * derives fresh values from the folder stack and items, paints the two columns side by side, and
 * passes a click on as a track index. The columns share one selection count: 0 is the play-all
 * button and k + 1 is track k, a shift that album_detail_item undoes. Nothing is cached here apart
 * from the cover, which comes from the app's image cache.
 */
#include "app/ui/album_view.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <limits>

#include "app/ui/colour.hpp"
#include "app/ui/draw.hpp"
#include "app/ui/texture.hpp"
#include "app/ui/screens.hpp"
#include "app/window_shell.hpp"

namespace corvella::ui {

namespace {

// Ten million ticks make a second, so a minute is 60 times that and an hour 3,600 times.
constexpr std::uint64_t kTicksPerMinute = 600'000'000;
constexpr std::uint64_t kTicksPerHour = 36'000'000'000;
constexpr float kCover = 200;

// Left column; true when the play-all button was clicked.
bool paint_album_column(KioskApp& app, const AlbumValues& album, bool focused_content) {
  // The group turns the whole column into one item, so that SameLine in paint_album_view places
  // the track list beside all of it.
  ImGui::PushID("album_column");
  ImGui::BeginGroup();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Reserves the square in the layout; the draw list paints into it afterwards without moving the
  // cursor.
  ImGui::Dummy(ImVec2(kCover, kCover));
  const ImVec2 cover_min = ImGui::GetItemRectMin(), cover_max = ImGui::GetItemRectMax();
  std::optional<ImageStatus> cover;
  if (!album.cover_url.empty()) {
    cover = app.image_cache.get_or_load(app.gui_context, album.cover_url, pixel_size(ImVec2(kCover, kCover)));
  }
  // No address, still loading and failed all look the same: a plain rectangle of the cover's size.
  if (cover && cover->ready()) {
    draw_texture(dl, cover->texture->id, cover_min, cover_max, 8);
  } else {
    dl->AddRectFilled(cover_min, cover_max, rgb(0x1C2430), 8);
  }
  gap(10);
  // Long names wrap under the cover.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kCover);
  label(album.name, 20, kWhite, false, Face::Bold);
  if (!album.artist.empty()) label(album.artist, 15, rgb(0x00B8F5));
  label(album_info_line(album), 13, rgb(0x96A0AF));
  ImGui::PopTextWrapPos();
  gap(12);

  // Selection 0 stands for this button.
  const bool focused = focused_content && app.selected == 0;
  const bool clicked = ImGui::InvisibleButton("play_all_btn", ImVec2(180, 36));
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  dl->AddRectFilled(min, max, focused ? rgb(0x00BEFA) : rgb(0x0096D2), 18);
  if (focused) dl->AddRect(min, max, kWhite, 18, 0, 2.5f);
  draw_text_centred(dl, ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), "▶  Speel Alles Af", 14, kWhite);
  ImGui::EndGroup();
  ImGui::PopID();
  return clicked;
}

// Right column; the index of a clicked track.
std::optional<std::size_t> paint_track_list(const KioskApp& app, bool focused_content) {
  std::optional<std::size_t> clicked;
  ImGui::BeginGroup();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // In a narrower space the list keeps 300 and runs past the region's edge.
  const float w = std::max(ImGui::GetContentRegionAvail().x, 300.0f);
  const float spacing = ImGui::GetStyle().ItemSpacing.x;

  // Header: "#", "TITEL", "TIJD" in cells of 36, W - 120 and 60.
  const ImVec2 header = ImGui::GetCursorScreenPos();
  // With w = 600 and a spacing of 8 the cells are 36, 480 and 60 wide and start at 0, 44 and 532.
  const float cells[3] = {36, w - 120, 60};
  const char* heads[3] = {"#", "TITEL", "TIJD"};
  float x = header.x;
  for (int i = 0; i < 3; ++i) {
    const float th = text_size_noting_glyphs(heads[i], 13).y;
    draw_text(dl, ImVec2(x, header.y + (24 - th) / 2), heads[i], 13, rgb(0x788291));
    x += cells[i] + spacing;
  }
  // The loop adds a spacing after the last cell as well, which is taken off again: 592 in the
  // example, not 600.
  ImGui::Dummy(ImVec2(x - spacing - header.x, 24));
  gap(4);
  const ImVec2 line = ImGui::GetCursorScreenPos();
  dl->AddLine(line, ImVec2(line.x + w, line.y), rgba(255, 255, 255, 15), 1);
  gap(6);

  for (std::size_t k = 0; k < app.folder_items.size(); ++k) {
    const MediaItem& track = app.folder_items[k];
    // The rows share the label "track"; the pushed index is what gives each button an ID of its
    // own.
    ImGui::PushID(static_cast<int>(k));
    if (ImGui::InvisibleButton("track", ImVec2(w, 36))) clicked = k;
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const float mid = (min.y + max.y) / 2;
    // Shifted by one because the play-all button holds selection 0.
    const bool focused = focused_content && app.selected == k + 1;
    ImU32 number_colour = rgb(0x8C96A5), title_colour = rgb(0xDCE1EB);
    if (focused) {
      dl->AddRectFilled(min, max, rgba(0, 164, 220, 60), 6);
      dl->AddRect(min, max, rgb(0x00BEFA), 6, 0, 1.5f);
      number_colour = rgb(0x00BEFA);
      title_colour = kWhite;
      // Runs in every frame in which the row is focused, so the list keeps that row centred.
      ImGui::SetScrollHereY(0.5f);
    } else if (hovered) {
      dl->AddRectFilled(min, max, rgba(255, 255, 255, 10), 6);
    }
    // A track without a number of its own shows its position, counted from 1.
    const std::string number = std::to_string(track.index_number ? *track.index_number : k + 1);
    draw_text(dl, ImVec2(min.x + 12, mid - text_size_noting_glyphs(number, 14).y / 2), number, 14, number_colour);
    // The title ends before the duration (or the row's end).
    const std::string duration = track_duration(track.run_time_ticks);
    const ImVec2 duration_size = duration.empty() ? ImVec2(0, 0) : text_size_noting_glyphs(duration, 13);
    // In a row from 0 to 600 with a duration 30 wide, the title gets 600 - 12 - 30 - 12 - 48 =
    // 498. The clamp keeps a very narrow row from giving a negative width.
    const float title_room = std::max(max.x - 12 - duration_size.x - 12 - (min.x + 48), 0.0f);
    const std::string title = shorten_to_width(track.name, 14, title_room);
    draw_text(dl, ImVec2(min.x + 48, mid - text_size_noting_glyphs(title, 14).y / 2), title, 14, title_colour);
    if (!duration.empty()) {
      draw_text(dl, ImVec2(max.x - 12 - duration_size.x, mid - duration_size.y / 2), duration, 13, rgb(0x8C96A5));
    }
    gap(2);
  }
  ImGui::EndGroup();
  return clicked;
}

}  // namespace

// Adds ticks and divides once at the end, so part minutes count: two tracks of 90 seconds give 3
// minutes, where rounding each down would give 2. Items without a running time are skipped.
std::uint64_t total_minutes(const std::vector<MediaItem>& items) {
  std::uint64_t sum = 0;
  for (const MediaItem& i : items) {
    if (!i.run_time_ticks) continue;
    // Compares with the room that is left, because testing the sum itself would already have
    // wrapped.
    sum = *i.run_time_ticks > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                             : sum + *i.run_time_ticks;
  }
  return sum / kTicksPerMinute;
}

// Artist, year and cover come from the first item alone and stand for the whole album. An empty
// folder yields just its name and zero totals.
AlbumValues album_values(const KioskApp& app) {
  AlbumValues album;
  if (!app.folder_stack.empty()) album.name = app.folder_stack.back().name;
  album.track_count = app.folder_items.size();
  album.total_minutes = total_minutes(app.folder_items);
  if (app.folder_items.empty()) return album;
  const MediaItem& first = app.folder_items.front();
  album.artist = first.artist.value_or("");
  if (first.production_year) album.year = std::to_string(*first.production_year);
  album.cover_url = first.square_url(app.config.jellyfin.server_url);
  return album;
}

std::string album_info_line(const AlbumValues& album) {
  std::string totals = fmt::format("{} nummers • {} min", album.track_count, album.total_minutes);
  return album.year.empty() ? totals : fmt::format("{} • {}", album.year, totals);
}

// Rounds down to whole minutes: 37,250,000,000 ticks (1 hour, 2 minutes, 5 seconds) are 62
// minutes, hence "1u 2m". Less than a minute gives "0m", which differs from the empty text of an
// unknown time.
std::string track_duration(std::optional<std::uint64_t> ticks) {
  if (!ticks) return {};
  if (*ticks < kTicksPerHour) return fmt::format("{}m", *ticks / kTicksPerMinute);
  return fmt::format("{}u {}m", *ticks / kTicksPerHour, *ticks / kTicksPerMinute % 60);
}

// A click is kept until both columns are painted and the child window is closed, so the record
// does not change halfway through a frame. Play-all passes index 0, the same as a click on the
// first track.
void paint_album_view(KioskApp& app, FrameContext&) {
  const AlbumValues album = album_values(app);
  const bool focused_content = app.focus == FocusArea::Content;
  std::optional<std::size_t> clicked;
  ImGui::BeginChild("album", ImVec2(0, 0), false);
  if (paint_album_column(app, album, focused_content)) clicked = 0;
  ImGui::SameLine(0, 24);
  if (auto track = paint_track_list(app, focused_content)) clicked = track;
  ImGui::EndChild();
  if (clicked) app.play_album_track(*clicked);
}

// The button at selection 0 shows the first track's details; selection 3 gives index 2. A
// selection past the end, or an empty folder, gives nothing.
std::optional<MediaItem> album_detail_item(const KioskApp& app) {
  if (app.folder_items.empty()) return std::nullopt;
  std::size_t i = app.selected == 0 ? 0 : app.selected - 1;
  if (i >= app.folder_items.size()) return std::nullopt;
  return app.folder_items[i];
}

}  // namespace corvella::ui
