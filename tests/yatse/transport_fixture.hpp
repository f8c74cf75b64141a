#pragma once
// Servers of both transports on 127.0.0.1 with ephemeral ports, and the fd-exhaustion helpers.
#include <sys/resource.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/process.hpp"
#include "loopback_client.hpp"
#include "rpc_fixture.hpp"
#include "yatse/http_server.hpp"
#include "yatse/tcp_server.hpp"

namespace corvella::test {

inline boost::asio::ip::tcp::endpoint loopback(std::uint16_t port = 0) {
  return {boost::asio::ip::address_v4::loopback(), port};
}

inline const char* kPing = R"({"jsonrpc":"2.0","method":"JSONRPC.Ping","id":1})";
inline const char* kPong = R"({"id":1,"jsonrpc":"2.0","result":"pong"})";

// The descriptors this process has open.
inline std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// `count` clients connected to the port that stay idle: every other one has sent `partial` (the
// start of a request, never finished), the rest nothing at all. Nothing when this process cannot
// open enough descriptors even with its soft limit raised.
inline std::optional<std::vector<std::unique_ptr<LoopbackClient>>> hold_idle_connections(std::uint16_t port,
                                                                                         int count,
                                                                                         std::string_view partial) {
  // Both ends of each connection live in this process.
  if (raise_open_file_limit() < open_descriptors() + 2 * static_cast<std::size_t>(count) + 64) return std::nullopt;
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(port));
    if (i % 2 == 1) clients.back()->send(partial);
  }
  return clients;
}

// UBSan's first check of each dynamic type needs a pipe, which cannot be made while descriptors
// are exhausted: such builds skip the exhaustion tests.
#ifdef CORVELLA_UBSAN
inline constexpr bool kCanExhaustDescriptors = false;
#else
inline constexpr bool kCanExhaustDescriptors = true;
#endif

// While it lives, no new file descriptor can be opened by this process.
class NoFreeDescriptors {
 public:
  NoFreeDescriptors() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    // Fill the holes below the highest descriptor, then forbid anything above it.
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fillers_.push_back(fd);
      if (fd >= highest) break;
    }
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(std::max(highest, fillers_.empty() ? 0 : fillers_.back()) + 1);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~NoFreeDescriptors() {
    setrlimit(RLIMIT_NOFILE, &saved_);
    for (int fd : fillers_) ::close(fd);
  }

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

// Three clients whose connections completed in the kernel's backlog while no descriptor was free:
// for half a second the server could not accept them.
inline std::vector<std::unique_ptr<LoopbackClient>> connect_without_free_descriptors(std::uint16_t port) {
  std::vector<std::unique_ptr<LoopbackClient>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(std::make_unique<LoopbackClient>(port, false));
  NoFreeDescriptors exhausted;
  for (auto& c : waiting) c->connect();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return waiting;
}

}  // namespace corvella::test
