/*
 * Draws one frame of the playback view in immediate mode: input is sensed and acted on in the same
 * pass that paints, so the order of calls decides both stacking and who gets a click.
 * show_playback_screen copies the player's status into PlaybackInputs under a brief lock, then
 * paints from that copy only. Clicks write back into KioskApp, as the selected button, the
 * visibility flags, a seek or an OSD action. The layout and formatting helpers are pure functions
 * of numbers and text, and the bar is painted and hit-tested with the same ones, so a changed
 * offset has to change in both places.
 */
#include "app/ui/playback_screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>
#include <optional>

#include "app/ui/colour.hpp"
#include "app/ui/draw.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/text.hpp"
#include "app/window_shell.hpp"

namespace corvella::ui {

namespace {

constexpr ImU32 kSoftWhite = rgba(220, 230, 245, 255);
constexpr ImU32 kSubText = rgba(180, 195, 215, 255);
constexpr ImU32 kGold = rgba(255, 195, 25, 255);
constexpr ImU32 kMusicCyan = rgba(0, 200, 255, 255);

constexpr std::array<const char*, kOsdButtonCount> kButtonIcons = {"⏮", "⏪", "⏸", "⏹", "⏩",
                                                                   "⏭", "💬", "🎬", "🔊", "★"};

// A click sensor over the rectangle under its own id; whether it was clicked and is hovered.
struct Sensor {
  bool clicked = false;
  bool hovered = false;
};
// Moves the ImGui cursor to the rectangle, so nothing may rely on the cursor afterwards. The size
// is raised through at_least_one because ImGui asserts on a button of zero width or height. The
// caller paints the visuals itself, after this call when they depend on hover.
Sensor sense(const char* id, ImVec2 min, ImVec2 max, ImGuiButtonFlags flags = 0) {
  ImGui::SetCursorScreenPos(min);
  Sensor s;
  s.clicked = ImGui::InvisibleButton(id, at_least_one(ImVec2(max.x - min.x, max.y - min.y)), flags);
  s.hovered = ImGui::IsItemHovered();
  return s;
}

std::string local_clock() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return twelve_hour_clock(tm.tm_hour, tm.tm_min);
}

// A rounded box with a one-line text centred in it.
void text_box(ImDrawList* dl, ImVec2 min, ImVec2 max, float rounding, ImU32 fill, ImU32 outline, float outline_width,
              std::string_view text, float em, Face face = Face::Regular) {
  dl->AddRectFilled(min, max, fill, rounding);
  dl->AddRect(min, max, outline, rounding, 0, outline_width);
  draw_text_centred(dl, ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), text, em, kWhite, face);
}

// Lays out a 420 by 240 card around a centre at 40% of the height; every text hangs from the
// card's top edge, so moving the card moves them all. The second line falls back from artist to
// genre to a fixed word.
void paint_audio_card(ImDrawList* dl, ImVec2 o, float w, float h, const PlaybackInputs& in) {
  const ImVec2 centre(o.x + w * 0.5f, o.y + h * 0.4f);
  const ImVec2 min(centre.x - 210, centre.y - 120), max(centre.x + 210, centre.y + 120);
  dl->AddRectFilled(min, max, rgba(18, 25, 38, 220), 12);
  dl->AddRect(min, max, rgba(0, 184, 245, 70), 12, 0, 1);
  const float top = min.y, c = centre.x;
  const ImVec2 icon_min(c - 50, top + 68 - 50), icon_max(c + 50, top + 68 + 50);
  dl->AddRectFilled(icon_min, icon_max, rgba(26, 36, 52, 255), 10);
  dl->AddRect(icon_min, icon_max, rgba(0, 164, 220, 255), 10, 0, 1);
  draw_text_centred(dl, ImVec2(c, top + 68), "🎵", 46, kMusicCyan, Face::Symbol);
  // The texts stay inside the card, 16 from its edges.
  constexpr float kCardText = 420 - 2 * 16;
  draw_text_centred(dl, ImVec2(c, top + 142), shorten_to_width(in.display_title, 19, kCardText), 19, kGold);
  const std::string& second = !in.artist.empty() ? in.artist : !in.genre.empty() ? in.genre : "Muziekspeler";
  draw_text_centred(dl, ImVec2(c, top + 172), shorten_to_width(second, 13.5f, kCardText), 13.5f, kSubText);
  float x = c - 70;
  for (const char* badge : {"FLAC / MP3", "320 kbps", "2.0 Stereo"}) x = draw_kodi_badge(dl, badge, x, top + 204);
}

// The OSD bar along the bottom; a clicked button's action runs once, after all ten are drawn.
void paint_osd(KioskApp& app, ImDrawList* dl, ImVec2 o, float w, float h, const PlaybackInputs& in) {
  auto at = [o](float x, float y) { return ImVec2(o.x + x, o.y + y); };
  dl->AddRectFilled(at(0, h - 142), at(w, h), rgba(12, 16, 24, 238));
  dl->AddLine(at(0, h - 142), at(w, h - 142), rgba(0, 184, 245, 90), 1);
  dl->AddRectFilled(at(24, h - 124), at(129, h - 19), rgba(18, 24, 34, 255), 8);
  dl->AddRect(at(24, h - 124), at(129, h - 19), rgba(255, 255, 255, 35), 8, 0, 1);
  if (in.audio_mode) {
    draw_text_centred(dl, at(76.5f, h - 71.5f), "🎵", 40, kMusicCyan, Face::Symbol);
  } else {
    draw_text_centred(dl, at(76.5f, h - 71.5f), "🎞", 40, kGold, Face::Symbol);
  }
  draw_text(dl, at(144, h - 126), "Now playing", 12, rgba(155, 170, 190, 255));
  // The texts end where the badges can begin at the latest.
  const float room = std::max(w - 198 - 14 - 144, 0.0f);
  const std::string& second = !in.artist.empty() ? in.artist : !in.genre.empty() ? in.genre : "Unknown";
  draw_text(dl, at(144, h - 110), shorten_to_width(second, 13.5f, room), 13.5f, kSubText);
  // Cut twice: osd_title limits the number of characters, then the pixel width is limited, since
  // wide letters can overrun the room within the character limit.
  const std::string title = shorten_to_width(in.display_title, osd_title(in.display_title, w), 17.5f, room);
  draw_text(dl, at(144, h - 92), title, 17.5f, kGold);
  // bx is relative to the window while draw_kodi_badge takes and returns screen coordinates, so
  // the loop adds o.x going in and subtracts it coming out.
  float bx = std::min(144 + text_size_noting_glyphs(title, 17.5f).x + 14, w - 198);
  static constexpr std::array<const char*, 3> kAudioBadges = {"mp3", "320k", "2.0"};
  static constexpr std::array<const char*, 3> kVideoBadges = {"SD", "mp3", "2.0"};
  for (const char* badge : in.audio_mode ? kAudioBadges : kVideoBadges) {
    bx = draw_kodi_badge(dl, badge, o.x + bx, o.y + h - 91) - o.x;
  }

  draw_text(dl, at(144, h - 66), osd_time(in.position), 13, kWhite);
  const std::string duration = osd_time(in.duration);
  draw_text(dl, at(w - 28 - text_size_noting_glyphs(duration, 13).x, h - 66), duration, 13, rgba(200, 210, 225, 255));
  const float length = progress_length(w);
  const auto f = static_cast<float>(progress_fraction(in.position, in.duration));
  dl->AddRectFilled(at(222, h - 61), at(222 + length, h - 55), rgba(255, 255, 255, 35), 3);
  if (f > 0) dl->AddRectFilled(at(222, h - 61), at(222 + length * f, h - 55), rgba(0, 184, 245, 255), 3);
  dl->AddCircleFilled(at(222 + length * f, h - 58), 5.5f, rgba(0, 215, 255, 255), 24);
  dl->AddCircle(at(222 + length * f, h - 58), 5.5f, kWhite, 24, 1);
  // The click area reaches 6 beyond both ends of the track and is 18 high around a bar of 6, to be
  // easier to hit. progress_at clamps the extra 6 to the start or the end.
  if (sense("##progress", at(216, h - 67), at(228 + length, h - 49)).clicked) {
    double fraction = progress_at(ImGui::GetIO().MousePos.x - o.x, w);
    app.seek_to(in.duration * fraction);
  }

  std::optional<std::size_t> clicked;
  for (std::size_t i = 0; i < kOsdButtonCount; ++i) {
    const float x = osd_button_x(i, w);
    // All the buttons share one label; the pushed index keeps their ImGui ids apart.
    ImGui::PushID(static_cast<int>(i));
    Sensor s = sense("##osd_button", at(x, h - 42), at(x + 30, h - 12));
    ImGui::PopID();
    if (s.clicked) {
      // Selected before the painting below, so the clicked button already gets its ring in this
      // frame.
      app.osd_button = i;
      clicked = i;
    }
    const ImVec2 c = at(x + 15, h - 27);
    ImU32 icon_colour = kSoftWhite;
    // Selection is tested before hover, so a selected button looks the same under the pointer.
    if (i == app.osd_button) {
      dl->AddCircle(c, 17, rgba(0, 215, 255, 255), 32, 2.5f);
      dl->AddCircleFilled(c, 15, rgba(0, 160, 240, 80), 32);
      icon_colour = kWhite;
    } else if (s.hovered) {
      dl->AddCircleFilled(c, 15, rgba(60, 80, 110, 220), 32);
      dl->AddCircle(c, 15, rgba(255, 255, 255, 60), 32, 1);
    } else {
      dl->AddCircleFilled(c, 15, rgba(25, 34, 48, 190), 32);
      dl->AddCircle(c, 15, rgba(255, 255, 255, 25), 32, 1);
    }
    // The icon shows what a press will do: the triangle while paused, the two bars otherwise.
    const char* icon = i == kOsdPlayPauseButton && in.paused ? "▶" : kButtonIcons[i];
    draw_text_centred(dl, c, icon, 14, icon_colour, Face::Symbol);
  }
  if (clicked) app.execute_osd_action(*clicked);
}

}  // namespace

bool is_audio_mode(std::string_view media_type, std::string_view artist, double duration) {
  if (media_type == "audio" || media_type == "music") return true;
  if (media_type == "video" || media_type == "stream") return false;
  // Reached for an empty or unknown type. With no artist and a duration of 0 the answer is video,
  // and a not-a-number duration counts as none.
  return !artist.empty() || duration > 0;
}

// Copies the strings, so the result stays usable after the status lock is released. Without a
// status the struct's defaults stand, which means the video layout with zero times, while mute and
// volume are still right.
PlaybackInputs playback_inputs(const PlayerStatus* s, bool muted, double volume) {
  PlaybackInputs in;
  in.muted = muted;
  in.volume = volume;
  if (!s) return in;
  in.display_title = !s->stream_title.empty() ? s->stream_title : !s->title.empty() ? s->title : "Media afspelen";
  in.artist = s->artist;
  in.genre = s->genre;
  in.position = s->position;
  in.duration = s->duration;
  in.paused = s->state == PlaybackState::Paused;
  in.audio_mode = is_audio_mode(s->media_type, s->artist, s->duration);
  return in;
}

std::string twelve_hour_clock(int hour, int minute) {
  const char* half = hour >= 12 ? "PM" : "AM";
  // Hours 0 and 12 both leave remainder 0 and read as 12: 0:05 becomes "12:05 AM", 12:05 "12:05
  // PM" and 13:05 "01:05 PM".
  int h = hour % 12;
  if (h == 0) h = 12;
  return fmt::format("{:02}:{:02} {}", h, minute, half);
}

std::string osd_time(double seconds) {
  double s = seconds > 0 ? std::floor(seconds) : 0;  // not-a-number lands on 0 too
  // Just under 2^64. Converting a larger double, or infinity, to a 64-bit integer is undefined, so
  // such values saturate instead. For ordinary input 3725.9 floors to 3725 and prints "01:02:05";
  // the hours simply grow past two digits.
  constexpr double kMax = 1.8e19;
  auto total = s >= kMax ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(s);
  return fmt::format("{:02}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

std::size_t osd_title_limit(float width) {
  // At width 1280 this is 92.8, cut to 92; below width 502 the floor of 15 applies.
  float n = std::max((width - 352) / 10, 15.0f);
  return static_cast<std::size_t>(n);
}

std::string osd_title(std::string_view title, float width) {
  const std::size_t n = osd_title_limit(width);
  // Keeping n - 3 characters plus the three dots gives exactly n, where shorten's two-argument
  // form would give n + 1. The n >= 3 test guards the unsigned subtraction against wrapping round.
  return shorten(title, n, n >= 3 ? n - 3 : 0);
}

float osd_button_x(std::size_t index, float width) {
  float x = 144;
  // Buttons 0 to 5 step by 37 from 144 to 329. Button 6 opens a second group placed from the right
  // edge, but at least 61 after button 5. At width 1280 it sits at 1104 and button 9 at 1215;
  // below width 566 it stays at 390.
  for (std::size_t i = 1; i <= index; ++i) x = i == 6 ? std::max(x + 61, width - 176) : x + 37;
  return x;
}

// The track starts at 222 and ends 106 before the right edge: 952 long at width 1280. The floor of
// 20 also keeps progress_at from dividing by zero.
float progress_length(float width) { return std::max(width - 328, 20.0f); }

double progress_fraction(double position, double duration) {
  // Written as a negation so that a not-a-number duration returns here as well.
  if (!(duration > 0)) return 0;
  double f = position / duration;
  return f > 0 ? std::min(f, 1.0) : 0;  // not-a-number gives 0
}

double progress_at(float x, float width) {
  // 222 has to match the left edge of the track in paint_osd. At width 1280, x = 698 gives 476 /
  // 952 = 0.5.
  double f = (x - 222.0) / progress_length(width);
  return std::clamp(f, 0.0, 1.0);
}

int volume_percent(double volume) {
  // The checks precede the cast because converting not-a-number or an out-of-range double to int
  // is undefined. In range the cast truncates: 79.9 gives 79.
  if (std::isnan(volume)) return 0;
  if (volume >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (volume <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(volume);
}

float draw_kodi_badge(ImDrawList* dl, std::string_view text, float x, float y) {
  // The box adds 6 on each side of the text and the next badge starts 6 further on: a text 20 wide
  // at x = 100 fills 100 to 132 and returns 138.
  const float t = text_size_noting_glyphs(text, 11).x;
  dl->AddRectFilled(ImVec2(x, y), ImVec2(x + t + 12, y + 18), rgba(35, 45, 60, 240), 4);
  dl->AddRect(ImVec2(x, y), ImVec2(x + t + 12, y + 18), rgba(75, 95, 125, 255), 4, 0, 1);
  draw_text(dl, ImVec2(x + 6, y + 2), text, 11, kSoftWhite);
  return x + t + 18;
}

void show_playback_screen(KioskApp& app, FrameContext& frame, const FrameStatus& status) {
  // The second status read, right before painting.
  PlaybackInputs in;
  {
    // try_lock keeps the frame from waiting on whoever holds the status; a busy lock just means
    // defaults for this frame. The block ends before any painting, so no click handler below runs
    // with this lock held.
    auto guard = app.player->status().try_lock();
    in = playback_inputs(guard ? &**guard : nullptr, status.muted, status.volume);
  }
  const Instant now = app.now();

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(at_least_one(display));
  // ImGui reads the window padding in Begin, so it is pushed before and can be popped right after.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("##playback", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 o = ImGui::GetWindowPos();
  const float w = display.x, h = display.y;
  auto at = [o](float x, float y) { return ImVec2(o.x + x, o.y + y); };

  // 1. The picture and the click area that shows and hides the OSD, or the audio panel.
  if (in.audio_mode) {
    dl->AddRectFilled(at(0, 0), at(w, h), rgba(10, 14, 20, 255));
  } else {
    if (mpv_render_context* ctx = app.player->render_context()) {
      // Only stored here, not called. The lambda holds the bare pointer, so the render context
      // must still exist when the frame runs it.
      frame.paint_under = [ctx](int pw, int ph) { paint_video_frame(ctx, pw, ph); };
    }
    // The controls on top take their clicks first.
    Sensor toggle = sense("##video", at(0, 0), at(w, h), ImGuiButtonFlags_AllowItemOverlap);
    // Together with the flag above, this lets items submitted later take the hover from this
    // full-window button. Without it the back button and the OSD would lose their clicks to the
    // toggle.
    ImGui::SetItemAllowOverlap();
    if (toggle.clicked) {
      app.osd_visible = !app.osd_visible;
      if (app.osd_visible) app.osd_button = kOsdPlayPauseButton;
    }
  }
  // Audio mode submits no toggle area, so its controls show whatever osd_visible says.
  const bool overlays = app.osd_visible || in.audio_mode;

  // 2. to 4. Clock, mute and volume indicators from the right edge leftwards.
  float right = w - 24;
  if (overlays) {
    const std::string clock = local_clock();
    const ImVec2 size = text_size_noting_glyphs(clock, 15);
    draw_text(dl, at(w - 24 - size.x, 28 - size.y / 2), clock, 15, rgba(220, 230, 245, 255));
    right = w - 109;
  }
  if (in.muted) {
    text_box(dl, at(right - 34, 16), at(right - 2, 40), 5, rgba(215, 30, 30, 255), rgba(255, 90, 90, 255), 1, "🔇",
             13, Face::Symbol);
    right -= 42;
  }
  if (app.volume_overlay_until && *app.volume_overlay_until > now) {
    text_box(dl, at(right - 84, 16), at(right - 4, 40), 5, rgba(22, 32, 48, 230), rgba(0, 184, 245, 255), 1,
             fmt::format("🔊 {}%", volume_percent(in.volume)), 12.5f);
  }

  // 5. Back to the library; playback goes on.
  if (overlays) {
    Sensor back = sense("##back", at(20, 16), at(160, 44));
    text_box(dl, at(20, 16), at(160, 44), 6, back.hovered ? rgba(40, 60, 90, 220) : rgba(20, 30, 45, 180),
             rgba(255, 255, 255, 30), 1, "⬅ Bibliotheek (Esc)", 12.5f);
    if (back.clicked) {
      // overlays was worked out earlier, so the rest of this frame still paints the OSD.
      app.playback_view = false;
      app.osd_visible = false;
    }
  }

  // 6. The audio card.
  if (in.audio_mode) paint_audio_card(dl, o, w, h, in);

  // 7. The toast.
  if (app.toast && app.toast->expires > now) {
    const ImVec2 c = at(w * 0.5f, h * 0.32f);
    text_box(dl, ImVec2(c.x - 140, c.y - 24), ImVec2(c.x + 140, c.y + 24), 10, rgba(12, 18, 28, 240),
             rgba(0, 195, 255, 255), 1.5f, shorten_to_width(app.toast->text, 16.5f, 280 - 2 * 12), 16.5f);
  }

  // 8. The OSD bar.
  if (overlays) paint_osd(app, dl, o, w, h, in);
  ImGui::End();
}

}  // namespace corvella::ui
