#pragma once
// The order in which commands reach the program: each command that must be carried out in that
// order (player starts and stops) takes a number when it arrives, from one process-wide count.
#include <atomic>
#include <cstdint>

namespace corvella {

// A number greater than every number handed out before; never 0.
inline std::uint64_t next_command_arrival() {
  static std::atomic<std::uint64_t> count{0};
  return count.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace corvella
