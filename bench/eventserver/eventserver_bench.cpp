// How many EventServer datagrams the listener handles per second: bursts of BUTTON packets sent
// over loopback, each burst counted when every one of its navigation actions reached the queue.
// Log lines are formatted as in the program but written to a null sink.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include <atomic>
#include <chrono>
#include <thread>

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

void quiet_logs() {
  auto logger = log::get("corvella::eventserver");
  logger->sinks().clear();
  logger->sinks().push_back(std::make_shared<spdlog::sinks::null_sink_mt>());
}

awaitable<std::optional<Result<std::uint16_t>>> start(RemoteNavSender nav) {
  co_return co_await start_listener(0, std::move(nav), {});
}

void BM_LoopbackBurst(benchmark::State& state) {
  quiet_logs();
  const auto burst = static_cast<std::size_t>(state.range(0));
  Runtime rt{2};
  auto [nav, rx] = make_remote_nav_queue(GuiContextSlot{});
  auto started = block_on(rt.executor(), start(nav));
  if (!started || !*started) {
    state.SkipWithError("listener did not start");
    return;
  }
  asio::io_context io;
  udp::socket client(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  const udp::endpoint to(asio::ip::address_v4::loopback(), started->value());
  const auto datagram = up_button();
  std::size_t lost = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < burst; ++i) client.send_to(asio::buffer(datagram), to);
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

}  // namespace
}  // namespace corvella::eventserver

BENCHMARK_MAIN();
