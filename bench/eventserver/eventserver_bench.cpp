// How many EventServer datagrams the listener handles per second: bursts of BUTTON packets sent
// over loopback, each burst counted when every one of its navigation actions reached the queue.
// Log lines are formatted as in the program but written to a null sink.
//
// The "shipped" case runs the listener as the program does (the start-up's run time with a worker
// per core, INFO logging on, standard output going to a file) and sends datagrams at a fixed
// rate, counting the ones lost and the listener's CPU time per datagram.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <spdlog/sinks/null_sink.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "../support/shipped.hpp"
#include "core/logging.hpp"
#include "eventserver/listener.hpp"

namespace corvella::eventserver {
namespace {

std::vector<std::uint8_t> up_button() {
  std::vector<std::uint8_t> d(32, 0);
  const char header[] = "XBMC";
  std::copy_n(header, 4, d.begin());
  d[4] = 2;
  d[7] = kButton;
  d[11] = 1;
  d[15] = 1;
  const std::uint8_t payload[] = {0, 0, 0, 0x3B, 0, 0, 'K', 'B', 0, 'u', 'p', 0};
  d[17] = sizeof payload;
  d.insert(d.end(), std::begin(payload), std::end(payload));
  return d;
}

// The loopback and in-place cases write their lines to a null sink; the shipped case to stdout.
std::shared_ptr<spdlog::logger> quiet_logger() {
  static const auto logger = [] {
    auto l = std::make_shared<spdlog::logger>("corvella::eventserver", std::make_shared<spdlog::sinks::null_sink_mt>());
    l->set_level(log::Level::info);
    return l;
  }();
  return logger;
}

void quiet_logs() {
  auto logger = log::get("corvella::eventserver");
  logger->sinks() = quiet_logger()->sinks();
}
void shipped_logs() {
  log::init();
  auto logger = log::get("corvella::eventserver");
  logger->sinks() = log::get("corvella")->sinks();
}

awaitable<std::optional<Result<std::uint16_t>>> start(RemoteNavSender nav) {
  co_return co_await start_listener(0, std::move(nav), {});
}

std::vector<std::uint8_t> ping() {
  std::vector<std::uint8_t> d(32, 0);
  const char header[] = "XBMC";
  std::copy_n(header, 4, d.begin());
  d[4] = 2;
  d[7] = kPing;
  d[11] = 1;
  d[15] = 1;
  d[21] = 7;  // the token
  return d;
}

// A listener on a free loopback port of `rt`, its navigation queue and a client socket that
// sends it the "up" button.
struct Loopback {
  std::pair<RemoteNavSender, RemoteNavReceiver> queue = make_remote_nav_queue(GuiContextSlot{});
  RemoteNavReceiver& rx = queue.second;
  asio::io_context io;
  udp::socket client{io, udp::endpoint(asio::ip::address_v4::loopback(), 0)};
  udp::endpoint to;
  std::vector<std::uint8_t> datagram = up_button();
  bool started = false;

  explicit Loopback(Runtime& rt) {
    auto bound = block_on(rt.executor(), start(queue.first));
    started = bound && *bound;
    if (started) to = udp::endpoint(asio::ip::address_v4::loopback(), bound->value());
  }
  void send() { client.send_to(asio::buffer(datagram), to); }
};

void BM_LoopbackBurst(benchmark::State& state) {
  quiet_logs();
  const auto burst = static_cast<std::size_t>(state.range(0));
  Runtime rt{2};
  Loopback loopback(rt);
  if (!loopback.started) {
    state.SkipWithError("listener did not start");
    return;
  }
  RemoteNavReceiver& rx = loopback.rx;
  std::size_t lost = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < burst; ++i) loopback.send();
    std::size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (got < burst && std::chrono::steady_clock::now() < deadline) {
      if (rx.try_recv()) {
        ++got;
      } else {
        std::this_thread::yield();
      }
    }
    lost += burst - got;
    if (got < burst) {
      state.SkipWithError("datagrams were lost");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * burst));
  state.counters["lost"] = static_cast<double>(lost);
}
BENCHMARK(BM_LoopbackBurst)->Arg(16)->Arg(64)->Arg(128)->Arg(256)->UseRealTime();

// The same datagram handled in place, without the socket: parse, log, map and queue.
void BM_HandleDatagram(benchmark::State& state) {
  quiet_logs();
  auto [nav, rx] = make_remote_nav_queue(GuiContextSlot{});
  const auto datagram = up_button();
  const std::string peer = "127.0.0.1:40000";
  for (auto _ : state) {
    handle_datagram(Bytes(datagram.data(), datagram.size()), peer, nav, {});
    benchmark::DoNotOptimize(rx.try_recv());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_HandleDatagram);

// The program's listener fed at a fixed rate (datagrams per second) for a fixed number of
// datagrams; the sending thread also drains the navigation queue, as the GUI would.
void BM_ShippedRate(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto rate = static_cast<double>(state.range(0));
  const std::size_t count = static_cast<std::size_t>(state.range(1));
  static Runtime rt;  // a worker per core, as start-up builds it
  shipped_logs();
  Loopback loopback(rt);
  if (!loopback.started) {
    state.SkipWithError("listener did not start");
    return;
  }
  RemoteNavReceiver& rx = loopback.rx;
  const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  std::size_t lost = 0;
  std::size_t sent_total = 0;
  double listener_cpu = 0;
  for (auto _ : state) {
    double process_start = bench::process_cpu_seconds();
    double own_start = bench::thread_cpu_seconds();
    std::size_t got = 0;
    auto next = Clock::now();
    for (std::size_t sent = 0; sent < count;) {
      if (Clock::now() >= next) {
        loopback.send();
        ++sent;
        next += interval;
      } else if (rx.try_recv()) {
        ++got;
      }
    }
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (got < count && Clock::now() < deadline) {
      if (rx.try_recv()) {
        ++got;
      } else {
        std::this_thread::yield();
      }
    }
    listener_cpu += (bench::process_cpu_seconds() - process_start) - (bench::thread_cpu_seconds() - own_start);
    lost += count - got;
    sent_total += count;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(sent_total));
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["lost_pct"] = 100.0 * static_cast<double>(lost) / static_cast<double>(sent_total);
  state.counters["cpu_us"] = listener_cpu / static_cast<double>(sent_total) * 1e6;
  quiet_logs();
}
BENCHMARK(BM_ShippedRate)
    ->Args({5000, 10000})
    ->Args({10000, 20000})
    ->Args({20000, 40000})
    ->Args({40000, 40000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// PINGs at a fixed rate to the program's listener, each counted when its PING-ACK came back: three
// log lines and one reply per datagram, the heaviest steady load a Kodi client makes.
void BM_ShippedPingRate(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto rate = static_cast<double>(state.range(0));
  const std::size_t count = static_cast<std::size_t>(state.range(1));
  static Runtime rt;  // a worker per core, as start-up builds it
  shipped_logs();
  Loopback loopback(rt);
  if (!loopback.started) {
    state.SkipWithError("listener did not start");
    return;
  }
  // Four clients share the rate: one thread alone cannot send 80,000 datagrams a second here.
  constexpr int kSenders = 4;
  std::vector<std::unique_ptr<udp::socket>> clients;
  for (int i = 0; i < kSenders; ++i) {
    clients.push_back(std::make_unique<udp::socket>(loopback.io, udp::endpoint(asio::ip::address_v4::loopback(), 0)));
    boost::system::error_code ignored;
    clients.back()->set_option(udp::socket::receive_buffer_size(4 * 1024 * 1024), ignored);
  }
  const std::vector<std::uint8_t> datagram = ping();
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kSenders / rate));
  std::size_t lost = 0;
  std::size_t sent_total = 0;
  double listener_cpu = 0;
  for (auto _ : state) {
    // The answers are counted by a thread of their own, so that sending keeps its pace.
    std::atomic<std::size_t> got{0};
    std::atomic<int> sending{kSenders};
    std::vector<double> client_cpu(kSenders + 1, 0.0);
    double process_start = bench::process_cpu_seconds();
    std::thread counter([&] {
      double start = bench::thread_cpu_seconds();
      std::array<std::uint8_t, 64> ack{};
      std::vector<pollfd> fds;
      for (auto& c : clients) fds.push_back(pollfd{c->native_handle(), POLLIN, 0});
      auto deadline = Clock::now() + std::chrono::seconds(60);
      while (got < count && Clock::now() < deadline) {
        if (::poll(fds.data(), fds.size(), 100) <= 0) {
          if (sending == 0) deadline = std::min(deadline, Clock::now() + std::chrono::seconds(1));
          continue;
        }
        for (auto& fd : fds) {
          while (::recv(fd.fd, ack.data(), ack.size(), MSG_DONTWAIT) > 0) ++got;
        }
      }
      client_cpu[kSenders] = bench::thread_cpu_seconds() - start;
    });
    std::vector<std::thread> senders;
    const auto begin = Clock::now();
    for (int i = 0; i < kSenders; ++i) {
      senders.emplace_back([&, i] {
        double start = bench::thread_cpu_seconds();
        auto next = begin + interval * i / kSenders;
        for (std::size_t sent = static_cast<std::size_t>(i); sent < count; sent += kSenders) {
          while (Clock::now() < next) {
          }
          clients[i]->send_to(asio::buffer(datagram), loopback.to);
          next += interval;
        }
        client_cpu[i] = bench::thread_cpu_seconds() - start;
        --sending;
      });
    }
    for (auto& t : senders) t.join();
    counter.join();
    log::flush();  // the lines of these datagrams are written within the measured time
    double clients_cpu = 0;
    for (double c : client_cpu) clients_cpu += c;
    listener_cpu += bench::process_cpu_seconds() - process_start - clients_cpu;
    lost += count - got;
    sent_total += count;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(sent_total));
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["cpu_us"] = listener_cpu / static_cast<double>(sent_total) * 1e6;
  quiet_logs();
}
BENCHMARK(BM_ShippedPingRate)
    ->Args({20000, 40000})
    ->Args({80000, 160000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace corvella::eventserver

int main(int argc, char** argv) { return corvella::bench::run_with_stdout_to_file(argc, argv, "eventserver_bench"); }
