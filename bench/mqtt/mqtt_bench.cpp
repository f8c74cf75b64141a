// Latencies of the MQTT bridge against a real mosquitto broker on loopback: a command from the
// broker until the player's status shows it, and a status change until the broker delivers the
// state message to a subscriber. The player runs without libmpv; log lines go to a null sink.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/null_sink.h>

#include <chrono>
#include <thread>

#include "core/logging.hpp"
#include "mqtt/mqtt_service.hpp"
#include "support/mqtt_broker.hpp"
#include "support/wait.hpp"

namespace corvella {
namespace {

using namespace std::chrono_literals;

// Swaps the sinks and leaves the levels alone, so the messages are still put together but written
// nowhere. Call it before Setup starts its threads, as spdlog does not guard the list of sinks
// against loggers in use.
void quiet_logs() {
  for (const char* target : {"corvella::mqtt", "corvella::player"}) {
    auto logger = log::get(target);
    logger->sinks().clear();
    logger->sinks().push_back(std::make_shared<spdlog::sinks::null_sink_mt>());
  }
}

// Members are destroyed in reverse order, so the broker outlives the run time and the player.
struct Setup {
  test::MosquittoBroker broker;
  Runtime rt{2, 1};
  PlayerHandle player;

  Setup() {
    PlayerSeams seams;
    seams.without_mpv = true;
    player = PlayerController::create(PlayerConfig{}, rt.executor(), seams);
    AppConfig config;
    config.mqtt.host = "127.0.0.1";
    config.mqtt.port = broker.port();
    MqttService::create(config, player).start(rt.executor());
  }
  // The workers stop first, so no task is still running on them when the player is let go.
  ~Setup() {
    rt.stop();
    player.reset();
  }

  // The status lock is awaited, so the read runs as a coroutine on the run time while this thread
  // waits. The lock is passed by value and so lives in the coroutine's frame.
  double volume() {
    auto read = [](StatusLock lock) -> awaitable<double> {
      auto guard = co_await lock.lock();
      co_return guard->volume;
    };
    return block_on(rt.executor(), read(player->status()));
  }
};

void BM_CommandToPlayer(benchmark::State& state) {
  quiet_logs();
  Setup setup;
  test::MqttPeer peer(setup.broker.port(), "corvella/corvella-01/availability");
  // The peer and the bridge have separate connections; only the "online" message shows that the
  // bridge has reached the broker too.
  if (!peer.wait_ready() || !peer.wait_for_payload("corvella/corvella-01/availability", "online")) {
    state.SkipWithError("bridge did not connect");
    return;
  }
  int v = 0;
  for (auto _ : state) {
    // Runs 1 to 99, then 0, so each command differs from the one before and the old volume cannot
    // end the wait.
    v = (v + 1) % 100;
    peer.publish("corvella/corvella-01/command", "volume:" + std::to_string(v));
    if (!test::wait_until([&] { return setup.volume() == v; }, 5s, 0ms)) {
      state.SkipWithError("command not executed");
      return;
    }
  }
}
BENCHMARK(BM_CommandToPlayer)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StatusChangeToSubscriber(benchmark::State& state) {
  quiet_logs();
  Setup setup;
  test::MqttPeer peer(setup.broker.port(), "corvella/corvella-01/title");
  if (!peer.wait_ready()) {
    state.SkipWithError("peer did not connect");
    return;
  }
  std::size_t n = 0;
  for (auto _ : state) {
    ++n;
    // A new title each time, so an earlier message cannot satisfy the wait.
    const std::string title = "Film " + std::to_string(n);
    block_on(setup.rt.executor(), setup.player->play("http://127.0.0.1:9/Videos/x/stream", title));
    if (!peer.wait_for_payload("corvella/corvella-01/title", title, 1, 5s)) {
      state.SkipWithError("state not delivered");
      return;
    }
  }
}
BENCHMARK(BM_StatusChangeToSubscriber)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace corvella

BENCHMARK_MAIN();
