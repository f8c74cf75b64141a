// The YouTube section: the linking card while no account is linked, else the menu row, the search
// row and the loading row above the detail panel and the card grid.
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>

#include "app/ui/colour.hpp"
#include "app/ui/draw.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/screens.hpp"
#include "app/ui/text.hpp"
#include "app/ui/youtube_screens.hpp"
#include "app/window_shell.hpp"
#include "core/unicode.hpp"

namespace corvella::ui {

namespace {

constexpr ImU32 kFocusBlue = rgb(0x00B8F5);

// Text centred in the stack's width, wrapped at it.
void centred_text(std::string_view text, float em, ImU32 colour, float width, Face face = Face::Regular) {
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const ImVec2 size = draw_text_wrapped(ImGui::GetWindowDrawList(), top, text, em, colour, width, 0.5f, face);
  // Drawing into the draw list doesn't move the layout cursor, so an item of the text's size
  // reserves the space; it is at least 1 high even for an empty text.
  ImGui::Dummy(ImVec2(width, std::max(size.y, 1.0f)));
}

// A framed button centred in the stack's width.
bool centred_button(std::string_view text, const ButtonLook& look, std::string_view id, float width) {
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  // Measured as text plus padding on both sides, because the position must be set before the
  // button exists. A button wider than the stack starts at the left edge instead of moving out of
  // it.
  const float w = text_size_noting_glyphs(text, look.em, look.face).x + pad.x * 2;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - w) / 2));
  return button(text, look, id);
}

// Reads the rectangle of the item submitted last, so it has to follow its button before another
// item is added.
void outline_last_item(ImU32 colour, float width) {
  ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), colour,
                                      ImGui::GetStyle().FrameRounding, 0, width);
}

// Shows one of four screens, tested in this order: no client id, a device code to enter, an error
// from the last attempt, and otherwise the invitation to link. A pending code thus hides an older
// error, and a missing client id hides everything else.
void paint_linking_screen(KioskApp& app, bool content_focus, float width) {
  const std::string_view client_id = unicode::trim(app.config.youtube.client_id);
  if (client_id.empty()) {
    centred_text("⚠️", 48, kWhite, width);
    gap(10);
    centred_text("YouTube Niet Geconfigureerd", 24, kWhite, width, Face::Bold);
    gap(12);
    centred_text("Om in te loggen op YouTube, vul 'client_id' en 'client_secret' in onder 'youtube:' in config.yaml.", 16,
                 rgb(0xAAB9CD), width);
  } else if (app.device_code) {
    // A copy, so the strings drawn below don't depend on app.device_code staying set.
    const DeviceCodeResponse code = *app.device_code;
    centred_text("📱", 44, kWhite, width);
    gap(6);
    centred_text("YouTube Account Koppelen", 24, kWhite, width, Face::Bold);
    gap(8);
    centred_text("1. Ga op je telefoon of computer naar:", 15, rgb(0xBEC8D7), width);
    centred_text(code.verification_url, 22, rgb(0x00BEFA), width, Face::Bold);
    gap(10);
    centred_text("2. Voer deze koppelcode in:", 15, rgb(0xBEC8D7), width);
    centred_text(code.user_code, 38, rgb(0xFFD700), width, Face::Bold);
    gap(10);
    centred_text("⏳ Wachten op autorisatie in browser... Zodra je inlogt laadt de kiosk direct je video's.", 13,
                 rgb(0xDCDCDC), width, Face::Italic);
    gap(14);
    const ButtonLook cancel{.em = 15, .text = kWhite, .face = Face::Bold, .fill = rgb(0xB42828), .rounding = 8};
    if (centred_button("❌  Annuleren (Druk Terug / Back op Yatse)", cancel, "yt_cancel", width)) {
      app.cancel_youtube_auth();
    }
  } else if (app.youtube_auth_error) {
    const std::string error = *app.youtube_auth_error;
    centred_text("⚠️", 44, kWhite, width);
    gap(8);
    centred_text("Fout bij Koppelen", 24, rgb(0xFF6464), width, Face::Bold);
    gap(8);
    centred_text(error, 15, rgb(0xDCDCDC), width);
    gap(16);
    const ButtonLook retry{.em = 16, .text = kWhite, .face = Face::Bold, .fill = rgb(0x00A4DC), .rounding = 8};
    if (centred_button("🔄  Opnieuw Proberen (Druk OK / Select op Yatse)", retry, "yt_retry", width)) {
      app.start_youtube_auth();
    }
  } else {
    centred_text("📺", 48, kWhite, width);
    gap(8);
    centred_text("YouTube op je HTPC", 26, kWhite, width, Face::Bold);
    gap(8);
    centred_text("Koppel je Google account om je YouTube abonnementen, nieuwste uploads en afspeellijsten direct op TV "
                 "te bekijken.",
                 15, rgb(0xAAB9CD), width);
    gap(20);
    // Focus on the content area swaps the button to dark text on the brighter fill, and adds a
    // white outline below.
    ButtonLook link{.em = 17,
                    .text = content_focus ? kBlack : kWhite,
                    .face = Face::Bold,
                    .fill = content_focus ? kFocusBlue : rgb(0x008CBE),
                    .rounding = 10};
    // The click is kept and acted on after the last text, so this frame is painted from one state.
    // The outline must come before gap(), while the button is still the last item.
    const bool clicked = centred_button("🔐  Koppel YouTube Account (Druk OK / Select)", link, "yt_link", width);
    if (content_focus) {
      ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), kWhite, 10, 0, 2);
    }
    gap(14);
    centred_text("💡 Druk op je Yatse afstandsbediening op OK of Select om het koppelen direct te starten.", 13,
                 rgb(0x8291A5), width);
    if (clicked) app.start_youtube_auth();
  }
}

}  // namespace

// As wide as the room allows up to 680, with a fixed height: 1000 available gives 680 by 360, 500
// gives 500 by 360.
LinkingCardSize linking_card_size(float available_width) { return {std::min(available_width, 680.0f), 360.0f}; }

// Reserves the card as one item, paints its background there, then moves the cursor back inside to
// lay the content over it. At the end the cursor returns to where the reserved item left it, so
// what follows depends on the card's size and not on its content's height.
void paint_linking_card(KioskApp& app, FrameContext& frame) {
  // Linking moves on without any input here, so a repaint is asked for a second ahead while it is
  // under way.
  if (app.device_code || app.youtube_auth_running) frame.request_repaint_after(std::chrono::seconds(1));
  const bool content_focus = app.focus == FocusArea::Content;
  const float avail = ImGui::GetContentRegionAvail().x;
  const LinkingCardSize size = linking_card_size(avail);
  gap(32);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - size.width) / 2));
  ImGui::Dummy(at_least_one(ImVec2(size.width, size.height)));
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, rgb(0x121822), 16);
  if (content_focus) {
    dl->AddRect(min, max, kFocusBlue, 16, 0, 2.5f);
  } else {
    dl->AddRect(min, max, rgba(255, 255, 255, 25), 16, 0, 1);
  }
  // Must be read before the cursor moves into the card.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(min.x + 28, min.y + 28));
  // The stated gaps alone part the elements, so the tallest screen stays inside the card.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  // The group fixes the left edge at the inner margin; without it each new line would start at the
  // window's edge again.
  ImGui::BeginGroup();
  // The margin of 28 on both sides takes off 56, so a card 680 wide leaves 624 for the content.
  paint_linking_screen(app, content_focus, std::max(size.width - 56, 1.0f));
  ImGui::EndGroup();
  ImGui::PopStyleVar();
  ImGui::SetCursorScreenPos(after);
}

// Paints the menu row and outlines the entry chosen by app.youtube_menu. The index counts along
// the row: 0 to 2 are the screens, 3 is refresh and 4 is log out; in a channel view 0 is the back
// button. Reordering the buttons means changing these numbers along with whatever sets the index.
void paint_youtube_menu(KioskApp& app) {
  const bool menu_focus = app.focus == FocusArea::Content && app.youtube_menu_focus;
  auto mark = [&](std::size_t index) {
    if (menu_focus && app.youtube_menu == index) outline_last_item(kFocusBlue, 2);
  };
  if (app.channel_view) {
    // Copied, so the title doesn't depend on the channel view staying set.
    const std::string name = app.channel_view->name;
    const bool back = button("⬅ Terug naar kanalen", ButtonLook{.em = kBodyEm, .text = kWhite}, "yt_back");
    mark(0);
    ImGui::SameLine(0, 8);
    // Shortened to what is left of the row after the back button, with a negative remainder taken
    // as 0.
    label(shorten_to_width(fmt::format("📺 Uploads van {}", name), 20, std::max(ImGui::GetContentRegionAvail().x, 0.0f)), 20,
          kWhite);
    if (back) app.close_channel_view();
    return;
  }
  struct Entry {
    const char* text;
    YouTubeScreen screen;
  };
  static constexpr Entry kScreens[] = {{"📺  Nieuwste Video's", YouTubeScreen::Feed},
                                       {"🔔  Mijn Kanalen", YouTubeScreen::Channels},
                                       {"🔍  Zoeken / URL", YouTubeScreen::Search}};
  // Clicks are collected and carried out once the row is complete, so the buttons of one frame
  // agree on the current screen.
  std::optional<YouTubeScreen> chosen;
  for (std::size_t i = 0; i < std::size(kScreens); ++i) {
    if (i > 0) ImGui::SameLine();
    const ImU32 colour = kScreens[i].screen == app.youtube_screen ? kWhite : rgb(0xDCDCDC);
    // The three buttons share the id "yt_menu"; the index pushed here keeps them apart.
    ImGui::PushID(static_cast<int>(i));
    const ButtonLook look{.em = kBodyEm, .text = colour, .face = Face::Bold};
    if (button(kScreens[i].text, look, "yt_menu")) chosen = kScreens[i].screen;
    ImGui::PopID();
    mark(i);
  }
  // Refresh and log out at the right edge.
  const ImVec2 pad = ImGui::GetStyle().FramePadding;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Both widths are needed before either button is drawn, since refresh is placed by the room that
  // log out takes. The texts must match those of the buttons below.
  const float logout_w = text_size_noting_glyphs("🚪 Uitloggen", kBodyEm).x + pad.x * 2;
  const float refresh_w = text_size_noting_glyphs("🔄 Verversen", kBodyEm).x + pad.x * 2;
  ImGui::SameLine();
  const float row_x = ImGui::GetCursorPosX();
  const float right = row_x + ImGui::GetContentRegionAvail().x;
  // With the right edge at 1000, log out 120 wide, refresh 130 and a spacing of 8, refresh starts
  // at 742. In a narrow window it starts at row_x instead, so it doesn't slide back over the menu.
  ImGui::SetCursorPosX(std::max(row_x, right - logout_w - spacing - refresh_w));
  const bool refresh = button("🔄 Verversen", ButtonLook{.em = kBodyEm, .text = kWhite}, "yt_refresh");
  mark(3);
  ImGui::SameLine();
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - logout_w));
  const bool logout = button("🚪 Uitloggen", ButtonLook{.em = kBodyEm, .text = kWhite}, "yt_logout");
  mark(4);
  if (chosen) app.show_youtube_screen(*chosen);
  if (refresh) app.refresh_youtube_data();
  if (logout) app.youtube_logout();
}

void paint_youtube_search(KioskApp& app, FrameContext& frame) {
  ImGui::AlignTextToFramePadding();
  body_label("Zoekterm of YouTube URL:");
  ImGui::SameLine();
  bool search = false;
  constexpr const char* kSearchText = "🔍 Zoeken / Afspelen";
  {
    // The scope ends with this block, so the font applies to the input field and not to the button
    // after it.
    FontScope font(kBodyEm);
    // The toolkit's default width, narrowed where the button would not fit beside it.
    const float button_w = text_size_noting_glyphs(kSearchText, kBodyEm).x + ImGui::GetStyle().FramePadding.x * 2;
    const float room = ImGui::GetContentRegionAvail().x - button_w - ImGui::GetStyle().ItemSpacing.x;
    // The default width or the room left, whichever is less, but at least 60: a default of 500
    // with 300 left gives 300, with 20 left it gives 60.
    ImGui::SetNextItemWidth(std::max(std::min(ImGui::CalcItemWidth(), room), 60.0f));
    ImGui::InputText("##yt", &app.youtube_search_query);
    want_glyphs(ImGui::GetFont(), app.youtube_search_query);
    const FrameInput& input = frame.input();
    // Enter ends the editing of a one-line field, and so does clicking elsewhere; asking for the
    // key as well keeps the latter from starting a search. The test refers to the last item, so it
    // has to stay behind the input field and ahead of the button.
    search = ImGui::IsItemDeactivated() && (input.was_pressed(SDLK_RETURN) || input.was_pressed(SDLK_KP_ENTER));
  }
  ImGui::SameLine();
  if (button(kSearchText, ButtonLook{.em = kBodyEm, .text = kWhite}, "yt_search")) search = true;
  // An empty query is ignored, whether it comes from the key or the button. The search is given a
  // string of its own, apart from the one being edited.
  if (search && !app.youtube_search_query.empty()) app.search_youtube(std::string(app.youtube_search_query));
}

void paint_youtube_loading(FrameContext& frame) {
  spinner(frame);
  ImGui::SameLine();
  body_label("YouTube gegevens laden...");
}

// Returns whether the caller should go on to paint the content below: false while the linking card
// takes its place, true once an account is linked, even if data is still loading.
bool paint_youtube_blocks(KioskApp& app, FrameContext& frame) {
  if (!app.youtube_authed) {
    paint_linking_card(app, frame);
    return false;
  }
  paint_youtube_menu(app);
  gap(8);
  // An open channel view hides the search row although the search screen may still be the one
  // chosen, in step with the menu, which then shows the back button.
  if (!app.channel_view && app.youtube_screen == YouTubeScreen::Search) {
    paint_youtube_search(app, frame);
    gap(8);
  }
  if (app.youtube_loading) {
    paint_youtube_loading(frame);
    gap(8);
  }
  return true;
}

}  // namespace corvella::ui
