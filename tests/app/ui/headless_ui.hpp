#pragma once
// The frame update and the painters in a toolkit context without a window: the fonts baked, the
// display 1280 x 720, a KioskApp on the test harness, frames and clicks driven by hand.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>

#include "app/kiosk_harness.hpp"
#include "app/ui/fonts.hpp"
#include "app/ui/frame_update.hpp"
#include "support/wait.hpp"

namespace corvella::test {

using namespace std::chrono_literals;
using ui::FrameInput;

class HeadlessUi : public ::testing::Test {
 protected:
  explicit HeadlessUi(HarnessOptions options = HarnessOptions{.hang_library = false, .with_mpv = false})
      : harness_(options) {}

  void SetUp() override {
    ImGui::CreateContext();
    std::string problems;
    ASSERT_TRUE(ui::install_fonts(*ImGui::GetIO().Fonts, ui::FontFiles{}, problems));
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60;
    io.IniFilename = nullptr;
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
    // The harness's library load ends (its server has no library); the tests fill the lists.
    ASSERT_TRUE(harness_.drain_until([&] { return !app().library_loading; }));
    app().library_error.reset();
  }
  void TearDown() override {
    // No transfer may outlive the harness's run time: let the artwork loads end first.
    wait_until([&] {
      frame();
      return app().image_cache.loading_count() == 0;
    });
    ImGui::DestroyContext();
  }

  KioskApp& app() { return harness_.app(); }

  // One frame; what it asked of the frame clock.
  std::optional<std::chrono::milliseconds> frame(const FrameInput& input = {}) {
    ImGui::NewFrame();
    FrameContext ctx(gui_, input, false);
    ui::update_frame(app(), ctx);
    ImGui::Render();
    // Between frames, as the window shell does: the atlas takes up the characters texts asked for.
    if (ui::grow_fonts(*ImGui::GetIO().Fonts)) {
      ImGui::GetIO().Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
    }
    return ctx.next_request();
  }
  // Whether the last frame drew anything in that colour.
  static bool drawn_in(ImU32 colour) {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data && i < data->CmdListsCount; ++i) {
      for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
        if (v.col == colour) return true;
      }
    }
    return false;
  }
  void click(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }
  // Scans down a column of the screen for the widget with that id; its position.
  std::optional<ImVec2> find_widget(const char* window, const std::string& label, float x) {
    ImGuiWindow* w = ImGui::FindWindowByName(window);
    if (!w) return std::nullopt;
    ImGuiID id = w->GetID(label.c_str());
    for (float y = 0; y < 720; y += 4) {
      ImGui::GetIO().MousePos = ImVec2(x, y);
      frame();
      if (ImGui::GetCurrentContext()->HoveredId == id) return ImVec2(x, y);
    }
    return std::nullopt;
  }
  // The player reports that title within a bounded wait.
  bool playing_becomes(const std::string& title) {
    return wait_until([&] {
      auto guard = app().player->status().try_lock();
      return guard && (*guard)->title == title && (*guard)->state == PlaybackState::Playing;
    });
  }
  void set_status(const std::function<void(PlayerStatus&)>& change) {
    auto guard = app().player->status().try_lock();
    ASSERT_TRUE(guard);
    change(**guard);
  }

  KioskHarness harness_;
  GuiContext gui_;
};

}  // namespace corvella::test
