// Throughput and latency of the JSON-RPC server over loopback: several client connections at
// once, each sending one request and waiting for its answer before the next, on the TCP line
// transport and on HTTP POST with keep-alive. Reports requests per second and the median and
// 99th-percentile latency over every request of a run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "yatse/http_server.hpp"
#include "yatse/state.hpp"
#include "yatse/tcp_server.hpp"

namespace corvella {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequestsPerConnection = 2000;

// One server process-wide: both transports on one state, as the program runs them.
struct Servers {
  Runtime runtime{4, 1};
  std::optional<RemoteNavReceiver> nav_rx;
  std::uint16_t tcp_port = 0;
  std::uint16_t http_port = 0;

  Servers() {
    // Each request writes an INFO line; the benchmark measures the server, not the terminal.
    log::get("corvella::yatse")->set_level(log::Level::warn);
    log::get("corvella")->set_level(log::Level::warn);
    log::get("corvella::player")->set_level(log::Level::off);  // "no libmpv" is expected here
    auto [nav, rx] = make_remote_nav_queue(GuiContextSlot{});
    nav_rx.emplace(std::move(rx));
    PlayerSeams seams;
    seams.without_mpv = true;
    JellyfinConfig jf;
    jf.server_url = "http://127.0.0.1:9";
    jf.username = "bench";
    YatseServerState state = YatseServerState::create(
        PlayerController::create(PlayerConfig{}, runtime.executor(), std::move(seams)), std::move(nav),
        JellyfinClient(jf));
    boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
    auto tcp = block_on(runtime.executor(), start_tcp_jsonrpc_server(state.clone(), loopback));
    auto http = block_on(runtime.executor(), start_yatse_http(create_yatse_router(state.clone()), loopback));
    if (!tcp || !http) throw std::runtime_error("cannot bind the benchmark servers");
    tcp_port = tcp->port();
    http_port = http->port();
  }
};

Servers& servers() {
  static Servers s;
  return s;
}

class Connection {
 public:
  explicit Connection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  }
  ~Connection() { ::close(fd_); }

  void send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      done += static_cast<std::size_t>(n);
    }
  }
  // Reads until `complete(buffer_)` gives the length of one whole answer, and drops it.
  template <class F>
  void receive(F complete) {
    for (;;) {
      if (std::size_t n = complete(buffer_)) {
        buffer_.erase(0, n);
        return;
      }
      char chunk[16384];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) throw std::runtime_error("recv");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

std::size_t line_length(const std::string& b) {
  std::size_t nl = b.find('\n');
  return nl == std::string::npos ? 0 : nl + 1;
}

std::size_t http_response_length(const std::string& b) {
  std::size_t end = b.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  std::size_t cl = b.find("Content-Length: ");
  if (cl == std::string::npos || cl > end) throw std::runtime_error("no Content-Length");
  std::size_t body = std::stoul(b.substr(cl + 16));
  std::size_t total = end + 4 + body;
  return b.size() >= total ? total : 0;
}

enum class Transport { Tcp, Http };

std::string request_for(Transport transport, const std::string& method) {
  std::string json = R"({"jsonrpc":"2.0","method":")" + method + R"(","params":{"properties":["volume","muted"]},"id":1})";
  if (transport == Transport::Tcp) return json + "\n";
  return "POST /jsonrpc HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(json.size()) + "\r\n\r\n" + json;
}

// Every connection runs its requests in a thread of its own; returns all latencies.
std::vector<double> run_clients(Transport transport, const std::string& method, int connections) {
  std::uint16_t port = transport == Transport::Tcp ? servers().tcp_port : servers().http_port;
  const std::string request = request_for(transport, method);
  std::vector<std::vector<double>> latencies(connections);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      Connection conn(port);
      latencies[c].reserve(kRequestsPerConnection);
      ++ready;
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kRequestsPerConnection; ++i) {
        auto start = Clock::now();
        conn.send(request);
        if (transport == Transport::Tcp) {
          conn.receive(line_length);
        } else {
          conn.receive(http_response_length);
        }
        latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    });
  }
  while (ready < connections) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  return all;
}

double percentile(std::vector<double>& sorted, double p) {
  std::size_t index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

void BM_Requests(benchmark::State& state, Transport transport, std::string method) {
  const int connections = static_cast<int>(state.range(0));
  servers();
  std::vector<double> all;
  double seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    std::vector<double> run = run_clients(transport, method, connections);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    all.insert(all.end(), run.begin(), run.end());
  }
  std::sort(all.begin(), all.end());
  state.counters["req_per_s"] = static_cast<double>(all.size()) / seconds;
  state.counters["p50_us"] = percentile(all, 0.50);
  state.counters["p99_us"] = percentile(all, 0.99);
  state.SetItemsProcessed(static_cast<std::int64_t>(all.size()));
}

void connection_counts(benchmark::internal::Benchmark* b) {
  for (int c : {1, 8, 32}) b->Arg(c);
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

BENCHMARK_CAPTURE(BM_Requests, tcp_ping, Transport::Tcp, std::string("JSONRPC.Ping"))->Apply(connection_counts);
BENCHMARK_CAPTURE(BM_Requests, tcp_app_properties, Transport::Tcp, std::string("Application.GetProperties"))
    ->Apply(connection_counts);
BENCHMARK_CAPTURE(BM_Requests, http_ping, Transport::Http, std::string("JSONRPC.Ping"))->Apply(connection_counts);
BENCHMARK_CAPTURE(BM_Requests, http_app_properties, Transport::Http, std::string("Application.GetProperties"))
    ->Apply(connection_counts);

}  // namespace
}  // namespace corvella

BENCHMARK_MAIN();
