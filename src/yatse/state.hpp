#pragma once
// The state both JSON-RPC transports and every method handler share. Copies are cheap and share
// everything: the player, the remote-navigation queue and the id map.
#include <memory>

#include "yatse/id_map.hpp"
#include "yatse/remote_nav.hpp"

namespace corvella {

class PlayerController;

struct YatseServerState {
  std::shared_ptr<PlayerController> player;
  RemoteNavSender nav_sender;
  IdMap id_map;

  // A state with an empty id map.
  static YatseServerState create(std::shared_ptr<PlayerController> player, RemoteNavSender nav_sender);
  YatseServerState clone() const { return *this; }
};

}  // namespace corvella
