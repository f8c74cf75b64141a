#pragma once
// The sending side of the remote-navigation queue: queues an action for the user interface and
// wakes the GUI thread.
#include "app/remote_nav_action.hpp"
#include "core/gui_context_slot.hpp"
#include "core/queue.hpp"

namespace corvella {

using RemoteNavReceiver = QueueReceiver<RemoteNavAction>;

struct RemoteNavSender {
  QueueSender<RemoteNavAction> tx;
  GuiContextSlot ctx;

  // Queues the action (dropped when the receiver is gone), then asks for a repaint.
  void send(RemoteNavAction action) const {
    (void)tx.send(std::move(action));
    ctx.request_repaint();
  }
};

// A new queue with its sender bound to the slot, and the receiving end.
inline std::pair<RemoteNavSender, RemoteNavReceiver> make_remote_nav_queue(GuiContextSlot slot) {
  auto [tx, rx] = make_unbounded_queue<RemoteNavAction>();
  return {RemoteNavSender{std::move(tx), std::move(slot)}, std::move(rx)};
}

}  // namespace corvella
