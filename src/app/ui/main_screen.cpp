// The main screen: the sidebar, the content panel with its blocks, the photo viewer and the error
// popup.
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "app/ui/colour.hpp"
#include "app/ui/draw.hpp"
#include "app/ui/texture.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/grids.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/text.hpp"
#include "app/window_shell.hpp"

namespace corvella::ui {

namespace {

// Draws the main interface as undecorated ImGui windows: a sidebar of fixed width, the content
// panel beside it, a full-screen photo view and an error popup. The widgets are rebuilt from
// KioskApp on each call, and clicks are found in the same pass that draws. Sidebar and content
// clicks change the app straight away, while the photo view and the popup return true when they
// should close and leave that to their caller. The content panel stacks its blocks from top to
// bottom, so the order of the calls in paint_content is also the order on screen.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

// The position in this table is the section number: paint_sidebar compares it with
// current_section() and passes it to select_section(). A new or moved entry must keep step with
// the section constants.
constexpr const char* kSectionTexts[kSectionCount] = {
    "🏠  Dashboard", "📡  Live TV", "🍿  Films", "📺  Series", "🎵  Muziek",
    "📷  Foto's",    "🎬  Muziek Video's", "▶️  YouTube", "⭐  Favorieten",
};

// A panel window at a fixed place with its own fill and inner margins.
class Panel {
 public:
  // Begin reads the position, size, fill and padding, so they are set before it. The two style
  // pushes are popped right after it, which keeps them from reaching windows or widgets opened
  // inside the panel.
  Panel(const char* name, ImVec2 pos, ImVec2 size, ImU32 fill, ImVec2 margins, ImGuiWindowFlags extra = 0) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(at_least_one(size));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margins);
    ImGui::Begin(name, nullptr, kPanelFlags | extra);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
  }
  // Closing in the destructor gives Begin its matching End on every way out, including the early
  // returns in paint_content.
  ~Panel() { ImGui::End(); }
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;
};

// Both the sidebar's width and the content panel's left edge, so the two panels meet without
// overlapping.
constexpr float kSidebarWidth = 220;

// A rectangle of the full available width, sensing nothing.
ImRect reserve(float height) {
  // The available width can drop to zero or below in a very narrow window; the floor of 1 keeps
  // the rectangle from turning inside out.
  float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::Dummy(ImVec2(width, height));
  return ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// Moves the cursor so that a stack of this height ends up vertically centred: with 600 available
// and a stack of 100, the gap is 250. A stack that doesn't fit starts at the top.
void centred_stack_start(float stack_height) {
  float avail = ImGui::GetContentRegionAvail().y;
  if (avail > stack_height) gap((avail - stack_height) / 2);
}

// A label centred horizontally in the panel.
void centred_label(std::string_view text, float em, ImU32 colour) {
  // Measured with the same text and size as the label drawn below, or the centring would be off.
  // Text wider than the panel stays at the left edge.
  float w = text_size_noting_glyphs(text, em).x;
  float avail = ImGui::GetContentRegionAvail().x;
  if (avail > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2);
  label(text, em, colour);
}

void paint_loading(FrameContext& frame) {
  // The height must be known before anything is drawn, so this sum repeats the layout below:
  // spinner, gap of 16, one line of text and the item spacing. Change both together.
  float stack = kSpinnerSize + 16 + font_px(22) + ImGui::GetStyle().ItemSpacing.y;
  centred_stack_start(stack);
  float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - kSpinnerSize) / 2));
  spinner(frame);
  gap(16);
  centred_label("Bibliotheken synchroniseren...", 22, rgb(0x00AEF0));
}

void paint_library_error(const std::string& text) {
  float stack = font_px(24) + 8 + font_px(kBodyEm) + 2 * ImGui::GetStyle().ItemSpacing.y;
  centred_stack_start(stack);
  centred_label("Fout bij laden van Jellyfin", 24, rgb(0xEF4444));
  gap(8);
  float w = text_size_noting_glyphs(text, kBodyEm).x;
  float avail = ImGui::GetContentRegionAvail().x;
  // A text that fills the panel or overflows it can't be centred, so it starts at the left and
  // uses the other form of body_label.
  if (avail > w) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2);
    body_label(text);
  } else {
    body_label(text, true);
  }
}

void paint_player_error(const std::string& text) {
  ImRect r = reserve(40);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(r.Min, r.Max, rgb(0xB42828), 8.0f);
  // The icon is added before shortening so that it counts towards the width; the 16 leaves a
  // margin of 8 on each side.
  draw_text_centred(dl, r.GetCenter(), shorten_to_width(fmt::format("⚠️ {}", text), 15, r.GetWidth() - 16), 15, kWhite);
  gap(10);
}

void paint_now_playing(KioskApp& app, FrameContext& frame) {
  std::string title = "Media";
  double position = 0, duration = 0;
  bool muted = false;
  // The painter doesn't wait for the player's lock. If it is taken, this frame shows "Media" and
  // zero times. The values are copied out, so the lock is released before any drawing.
  if (auto status = app.player->status().try_lock()) {
    const PlayerStatus& s = **status;
    title = !s.stream_title.empty() ? s.stream_title : !s.title.empty() ? s.title : "Media";
    position = s.position;
    duration = s.duration;
    muted = s.muted;
  }
  (void)frame;
  ImRect r = reserve(44);
  // The buttons are placed at absolute positions inside the strip, so the cursor below it is saved
  // here and restored before the next block is laid out.
  ImVec2 after = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(r.Min, r.Max, rgb(0x121C2C), 8.0f);
  dl->AddRect(r.Min, r.Max, rgb(0x00A4DC), 8.0f, 0, 1.0f);
  ImRect inner(ImVec2(r.Min.x + 8, r.Min.y + 8), ImVec2(r.Max.x - 8, r.Max.y - 8));
  const float mid = inner.GetCenter().y;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  float x = inner.Min.x;
  // Draws a text centred on the strip's middle line and moves x past it, so the order of the calls
  // is the order from left to right.
  auto put = [&](std::string_view text, float em, ImU32 colour) {
    ImVec2 size = text_size_noting_glyphs(text, em);
    draw_text(dl, ImVec2(x, mid - size.y / 2), text, em, colour);
    x += size.x + spacing;
  };
  // The buttons stand at the right edge; the title takes the room the other texts leave it.
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  auto button_width = [&](std::string_view text) { return text_size_noting_glyphs(text, 13).x + pad.x * 2; };
  const float button_height = font_px(13) + pad.y * 2;
  float right = inner.Max.x;
  // Laid out from the right: with the inner edge at 1000, spacing 8 and buttons 70 and 130 wide,
  // Stop starts at 930 and the other button at 792.
  float stop_x = right - button_width("⏹ Stop");
  float view_x = stop_x - spacing - button_width("📺 Afspeelscherm");
  const std::string times = fmt::format("({} / {})", clock_text(position), clock_text(duration));
  put("▶ Nu aan het afspelen:", 14.5f, rgb(0x00C8FF));
  // Must follow the first put, because x then marks where the title starts. With view_x 792,
  // spacing 8, x 300 and times 100 wide, the title gets 792 - 8 - 300 - 108 = 376. A muted label
  // 80 wide takes another 88.
  float room = view_x - spacing - x - (text_size_noting_glyphs(times, 13).x + spacing);
  if (muted) room -= text_size_noting_glyphs("🔇 GEDEMPT", 12).x + spacing;
  put(shorten_to_width(title, 14.5f, std::max(room, 0.0f)), 14.5f, kWhite);
  put(times, 13, rgb(0xAAB9CD));
  if (muted) put("🔇 GEDEMPT", 12, rgb(0xFA6464));

  ImGui::SetCursorScreenPos(ImVec2(stop_x, mid - button_height / 2));
  if (button("⏹ Stop", ButtonLook{.em = 13, .text = rgb(0xFF6464)}, "now_playing_stop")) app.stop_playback();
  ImGui::SetCursorScreenPos(ImVec2(view_x, mid - button_height / 2));
  if (button("📺 Afspeelscherm", ButtonLook{.em = 13, .text = kWhite}, "now_playing_view")) app.playback_view = true;
  ImGui::SetCursorScreenPos(after);
  gap(10);
}

std::string folder_path(const KioskApp& app) {
  std::string path;
  for (std::size_t i = 0; i < app.folder_stack.size(); ++i) {
    if (i > 0) path += "  ❯  ";
    path += app.folder_stack[i].name;
  }
  return path;
}

void paint_folder_header(KioskApp& app, FrameContext& frame) {
  bool back = button("⬅ Terug (Esc / Back)", ButtonLook{.em = 14, .text = kWhite}, "folder_back");
  ImGui::SameLine(0, 12);
  // Keeps room for the spinner and its gap, so a long path is shortened instead of pushing the
  // spinner out of the panel.
  const float spinner_room = app.folder_loading ? 12 + kSpinnerSize : 0;
  const float room = std::max(ImGui::GetContentRegionAvail().x - spinner_room, 0.0f);
  label(shorten_to_width(fmt::format("📂 {}", folder_path(app)), 20, room), 20, rgb(0x00B8F5));
  if (app.folder_loading) {
    ImGui::SameLine(0, 12);
    spinner(frame);
  }
  gap(12);
  // The pop waits until the header is drawn, since the path and loading state above are read from
  // the app. paint_content tests the stack again after this returns.
  if (back) app.pop_folder();
}

}  // namespace

// Rounds down to whole seconds and shows hours only from 3600 on: 75.9 gives "01:15", 3599 gives
// "59:59" and 3725 gives "1:02:05". Negative values give "00:00".
std::string clock_text(double seconds) {
  double s = seconds > 0 ? std::floor(seconds) : 0;  // NaN lands on 0 as well
  // Converting a double beyond the integer's range is undefined, so huge values and infinity are
  // capped first.
  auto total = s >= 9.2e18 ? static_cast<std::uint64_t>(9.2e18) : static_cast<std::uint64_t>(s);
  if (total <= 3599) return fmt::format("{:02}:{:02}", total / 60, total % 60);
  return fmt::format("{}:{:02}:{:02}", total / 3600, total / 60 % 60, total % 60);
}

// Takes 72% of the screen within limits: 600 gives 432, 500 is raised from 360 to 380, and 1200 is
// cut from 864 to 720.
float popup_width(float screen_width) { return std::clamp(screen_width * 0.72f, 380.0f, 720.0f); }

void paint_sidebar(KioskApp& app) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  Panel panel("##sidebar", ImVec2(0, 0), ImVec2(kSidebarWidth, display.y), rgb(0x10141C), ImVec2(14, 24));
  label("JELLYFIN", 22, rgb(0x00B8F5));
  gap(20);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Read once before the loop, so a click handled halfway doesn't highlight two rows in the same
  // frame.
  const std::size_t current = app.current_section();
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // All rows use the same button name; the pushed index gives each its own ImGui ID.
    ImGui::PushID(static_cast<int>(i));
    bool clicked = ImGui::InvisibleButton("section", ImVec2(width, 42));
    ImGui::PopID();
    ImRect r(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    bool sidebar_focus = app.focus == FocusArea::Sidebar;
    ImU32 text_colour = rgb(0xB4BECD);
    if (i == current) {
      // The current section is solid while the sidebar has the focus and translucent otherwise,
      // which shows where the keyboard acts.
      dl->AddRectFilled(r.Min, r.Max, sidebar_focus ? rgb(0x00A4DC) : rgba(0, 164, 220, 70), 8.0f);
      text_colour = sidebar_focus ? kWhite : rgb(0x00C8FF);
    }
    float h = text_size_noting_glyphs(kSectionTexts[i], 15).y;
    draw_text(dl, ImVec2(r.Min.x + 14, r.GetCenter().y - h / 2), kSectionTexts[i], 15, text_colour);
    gap(6);
    if (clicked) app.select_section(i);
  }
}

void paint_content(KioskApp& app, FrameContext& frame, const FrameStatus& status) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  Panel panel("##content", ImVec2(kSidebarWidth, 0), ImVec2(display.x - kSidebarWidth, display.y), rgb(0x0A0E14),
              ImVec2(28, 20));
  if (app.library_loading) {
    paint_loading(frame);
    return;
  }
  // Loading is tested before the error, and either state replaces the whole panel. A player error,
  // by contrast, is only a strip above the other blocks.
  if (app.library_error) {
    paint_library_error(*app.library_error);
    return;
  }
  if (app.last_player_error) paint_player_error(*app.last_player_error);
  if (status.is_active) paint_now_playing(app, frame);
  if (!app.folder_stack.empty()) paint_folder_header(app, frame);
  const std::size_t section = app.current_section();
  if (section == kMusicSection && app.folder_stack.empty()) paint_artists_header(app);
  // paint_youtube_blocks draws as well as answers, so it stays last in the condition and runs only
  // at the top level of its section. False ends the panel here, without detail panel or grid.
  if (section == kYouTubeSection && app.folder_stack.empty() && !paint_youtube_blocks(app, frame)) return;

  const bool album = app.is_in_album_view();
  // An album counts its selection differently: album_detail_item maps both 0 and 1 to the first
  // track, and 2 to the second.
  paint_detail_panel(app, album ? album_detail_item(app) : app.get_selected_item());

  if (section == kDashboardSection && app.folder_stack.empty()) {
    if (auto clicked = paint_dashboard(app)) {
      // play_selected takes no argument, so the clicked card must become the selection first.
      app.dashboard_row = clicked->first;
      app.dashboard_col = clicked->second;
      app.focus = FocusArea::Content;
      app.play_selected();
    }
  } else if (album) {
    paint_album_view(app, frame);
  } else {
    GridClicks clicks = paint_card_grid(app);
    if (clicks.card) {
      app.selected = *clicks.card;
      app.focus = FocusArea::Content;
      app.play_selected();
    }
    if (clicks.letter) app.jump_to_letter(*clicks.letter);
    // While the grid reports loading, another frame is requested after 60 ms, so the screen is
    // redrawn even without input.
    if (clicks.loading) frame.request_repaint_after(std::chrono::milliseconds(60));
  }
}

bool paint_photo_viewer(KioskApp& app, const PhotoView& photo) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  Panel panel("##photo", ImVec2(0, 0), display, kBlack, ImVec2(0, 0));
  bool close = button("⬅ Sluiten (Esc / Back)", ButtonLook{.em = 15, .text = kWhite}, "photo_close");
  ImGui::SameLine(0, 16);
  label(shorten_to_width(photo.title, 20, std::max(ImGui::GetContentRegionAvail().x - 16, 0.0f)), 20, kWhite);
  gap(10);
  ImVec2 avail = at_least_one(ImGui::GetContentRegionAvail());
  // The whole area under the title bar is one button, so a click on the photo closes the viewer
  // too.
  if (ImGui::InvisibleButton("##photo_area", avail)) close = true;
  ImRect area(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The cache is asked again on each frame, with the area's size in pixels; dots are shown until
  // the texture is ready.
  ImageStatus image = app.image_cache.get_or_load(app.gui_context, photo.url, pixel_size(area.GetSize()));
  if (image.ready()) {
    draw_texture(dl, image.texture->id, area.Min, area.Max, 0);
  } else {
    loading_dots(dl, area.GetCenter(), 24, 3.5f, 3.0f, 2.5f);
  }
  return close;
}

bool paint_error_popup(const ImRect& screen, const std::string& text) {
  ImGui::SetNextWindowPos(screen.Min);
  ImGui::SetNextWindowSize(at_least_one(screen.GetSize()));
  // Taken on each frame. The panels carry NoBringToFrontOnFocus and this window does not, so focus
  // keeps the popup above them.
  ImGui::SetNextWindowFocus();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("##error_popup", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::SetCursorScreenPos(screen.Min);
  bool backdrop = ImGui::InvisibleButton("##backdrop", at_least_one(screen.GetSize()));
  // The backdrop covers the screen and is submitted first; without this it would keep the mouse
  // from the OK button lying over it.
  ImGui::SetItemAllowOverlap();
  dl->AddRectFilled(screen.Min, screen.Max, rgba(0, 0, 0, 205));

  const float w = popup_width(screen.GetWidth());
  const ImVec2 centre = screen.GetCenter();
  const ImVec2 card_min(centre.x - w / 2, centre.y - 160);
  const float inner_left = card_min.x + 32, inner_right = card_min.x + w - 32;

  // The card's height depends on the wrapped text, so the contents are laid out first in channel 1
  // and the card is drawn afterwards in channel 0. Merge puts channel 0 underneath.
  ImDrawListSplitter splitter;
  splitter.Split(dl, 2);
  splitter.SetCurrentChannel(dl, 1);
  ImGui::SetCursorScreenPos(ImVec2(inner_left, card_min.y + 28));
  ImGui::BeginGroup();
  label("⚠️", 30, ImGui::GetColorU32(ImGuiCol_Text));
  ImGui::SameLine(0, 10);
  label("Er is een fout opgetreden", 22, rgb(0xFF6464));
  gap(16);
  ImGui::PushTextWrapPos(inner_right);
  label(text, 16, rgb(0xEBF0F5));
  ImGui::PopTextWrapPos();
  gap(26);
  const char* ok_text = "  OK (Druk op Enter)  ";
  ButtonLook ok_look{.em = 16, .text = kWhite, .fill = rgb(0xDC3232), .rounding = 8, .min_size = ImVec2(220, 44)};
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  // Repeats the button's minimum width and padding to centre it before it is drawn: a card 720
  // wide has 656 inside, so a button of 220 starts 218 from the inner edge.
  float ok_w = std::max(220.0f, text_size_noting_glyphs(ok_text, 16).x + pad.x * 2);
  ImGui::SetCursorScreenPos(ImVec2(inner_left + (inner_right - inner_left - ok_w) / 2, ImGui::GetCursorScreenPos().y));
  bool ok = button(ok_text, ok_look, "error_ok");
  // Must be read before EndGroup, which makes the whole group the last item. The card's bottom is
  // then taken from that group.
  ImRect ok_rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::EndGroup();
  float card_bottom = ImGui::GetItemRectMax().y + 28;
  dl->AddRect(ImVec2(ok_rect.Min.x - 2.5f, ok_rect.Min.y - 2.5f), ImVec2(ok_rect.Max.x + 2.5f, ok_rect.Max.y + 2.5f),
              rgb(0x00BEFA), 10.0f, 0, 2.5f);
  splitter.SetCurrentChannel(dl, 0);
  const ImRect card(card_min, ImVec2(card_min.x + w, card_bottom));
  dl->AddRectFilled(card.Min, card.Max, rgb(0x161A23), 14.0f);
  dl->AddRect(card.Min, card.Max, rgb(0xEB4141), 14.0f, 0, 2.5f);
  splitter.Merge(dl);
  ImGui::End();
  // A click on the card itself is no click on the backdrop.
  bool backdrop_click = backdrop && !card.Contains(ImGui::GetIO().MousePos);
  return ok || backdrop_click;
}

}  // namespace corvella::ui
