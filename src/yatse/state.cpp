#include "yatse/state.hpp"

namespace corvella {

YatseServerState YatseServerState::create(std::shared_ptr<PlayerController> player, RemoteNavSender nav_sender) {
  return YatseServerState{std::move(player), std::move(nav_sender), IdMap{}};
}

}  // namespace corvella
