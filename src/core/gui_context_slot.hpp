#pragma once
// The GUI context slot: empty until the window exists, then a way for any thread to ask the GUI
// thread for a repaint.
#include <functional>
#include <memory>
#include <mutex>

namespace corvella {

class GuiContextSlot {
 public:
  GuiContextSlot() : s_(std::make_shared<State>()) {}

  // Stores the repaint request of the GUI context (or clears it with an empty function).
  void set(std::function<void()> request_repaint) const {
    std::lock_guard lock(s_->mutex);
    s_->request_repaint = std::move(request_repaint);
  }
  // Asks for a repaint when the slot holds a context; does nothing otherwise.
  void request_repaint() const {
    std::lock_guard lock(s_->mutex);
    if (s_->request_repaint) s_->request_repaint();
  }

 private:
  struct State {
    std::mutex mutex;
    std::function<void()> request_repaint;
  };
  std::shared_ptr<State> s_;
};

}  // namespace corvella
