#pragma once
// Loopback ports for tests that need a port number before anything listens on it.
#include <cstdint>

namespace corvella::test {

// A loopback TCP port that was free a moment ago: bound once, then closed, so nothing listens on
// it (a connection is refused) until something binds it.
std::uint16_t closed_port();

}  // namespace corvella::test
