#pragma once
// The sending side of the remote-navigation queue: queues an action for the user interface and
// wakes the GUI thread.
#include <optional>

#include "app/remote_nav_action.hpp"
#include "core/arrival.hpp"
#include "core/gui_context_slot.hpp"
#include "core/queue.hpp"

namespace corvella {

using RemoteNavReceiver = QueueReceiver<RemoteNavAction>;

struct RemoteNavSender {
  QueueSender<RemoteNavAction> tx;
  GuiContextSlot ctx;

  // Queues the action and asks the GUI for a repaint. When the receiver is gone the action is
  // handed back (callers drop it); the repaint is still requested. Never throws.
  std::optional<RemoteNavAction> send(RemoteNavAction action) const {
    if (action.arrival == 0) action.arrival = next_command_arrival();
    std::optional<RemoteNavAction> refused = tx.send(std::move(action));
    try {
      ctx.request_repaint();
    } catch (...) {
      // A failing waker must not take the sender down; the action is queued either way.
    }
    return refused;
  }
};

// A new queue with its sender bound to the slot, and the receiving end.
inline std::pair<RemoteNavSender, RemoteNavReceiver> make_remote_nav_queue(GuiContextSlot slot) {
  auto [tx, rx] = make_unbounded_queue<RemoteNavAction>();
  return {RemoteNavSender{std::move(tx), std::move(slot)}, std::move(rx)};
}

}  // namespace corvella
