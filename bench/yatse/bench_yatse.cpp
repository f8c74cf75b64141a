// Throughput and latency of the JSON-RPC server over loopback: several client connections at
// once, each sending one request and waiting for its answer before the next, on the TCP line
// transport and on HTTP POST with keep-alive. Reports requests per second, the median and
// 99th-percentile latency over every request of a run, and the server's CPU time per request.
//
// Two set-ups: "bench" (four workers, request logging off) and "shipped", the program as a user
// runs it: the start-up's run time (a worker per core), INFO request logging on and standard
// output going to a file.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "../support/shipped.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "support/fake_http_server.hpp"
#include "yatse/json_rpc.hpp"
#include "yatse/http_server.hpp"
#include "yatse/json_rpc.hpp"
#include "yatse/state.hpp"
#include "yatse/tcp_server.hpp"

namespace corvella {
namespace {

using Clock = std::chrono::steady_clock;

// Requests per connection and run: enough for a stable rate, few enough for 32 connections.
int requests_per_connection(int connections) { return std::max(500, 8000 / connections); }

enum class Setup { Bench, Shipped };

// The log levels of a set-up, set before each of its runs (the loggers are process-wide).
void apply_log_levels(Setup setup) {
  if (setup == Setup::Shipped) {
    log::init();  // as start-up does: SPDLOG_LEVEL, else "info"
    return;
  }
  // The benchmark set-up measures the server, not the log.
  log::get("corvella::yatse")->set_level(log::Level::warn);
  log::get("corvella")->set_level(log::Level::warn);
  log::get("corvella::player")->set_level(log::Level::off);  // "no libmpv" is expected here
}

// Both transports on loopback over copies of one state, as the program runs them; their ports.
std::pair<std::uint16_t, std::uint16_t> bind_loopback_servers(Runtime& runtime, const YatseServerState& state) {
  boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
  auto tcp = block_on(runtime.executor(), start_tcp_jsonrpc_server(state.clone(), loopback));
  auto http = block_on(runtime.executor(), start_yatse_http(create_yatse_router(state.clone()), loopback));
  if (!tcp || !http) throw std::runtime_error("cannot bind the benchmark servers");
  return {tcp->port(), http->port()};
}

// One server per set-up: both transports on one state, as the program runs them.
struct Servers {
  Runtime runtime;
  std::optional<RemoteNavReceiver> nav_rx;
  std::uint16_t tcp_port = 0;
  std::uint16_t http_port = 0;
  std::optional<YatseServerState> state;

  explicit Servers(Setup setup) : runtime(setup == Setup::Shipped ? Runtime() : Runtime(4, 1)) {
    apply_log_levels(setup);
    auto [nav, rx] = make_remote_nav_queue(GuiContextSlot{});
    nav_rx.emplace(std::move(rx));
    PlayerSeams seams;
    seams.without_mpv = setup == Setup::Bench;  // the program has a real (idle) libmpv
    JellyfinConfig jf;
    jf.server_url = "http://127.0.0.1:9";
    jf.username = "bench";
    state = YatseServerState::create(
        PlayerController::create(PlayerConfig{}, runtime.executor(), std::move(seams)), std::move(nav),
        JellyfinClient(jf));
    std::tie(tcp_port, http_port) = bind_loopback_servers(runtime, *state);
    // libmpv starts its scripts on threads of its own: measure the steady state after that.
    if (setup == Setup::Shipped) std::this_thread::sleep_for(std::chrono::seconds(2));
  }
};

Servers& servers(Setup setup) {
  if (setup == Setup::Shipped) {
    static Servers shipped(Setup::Shipped);
    return shipped;
  }
  static Servers bench(Setup::Bench);
  return bench;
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

struct RunResult {
  std::vector<double> latencies;
  double client_cpu_seconds = 0;  // CPU time of the client threads, to subtract from the process's
};

// Every connection runs its requests in a thread of its own; with a pause, each client rests
// that long after each answer (as a remote written in a scripting language does), so that the
// server goes idle between the requests of a connection.
RunResult run_clients(Setup setup, Transport transport, const std::string& method, int connections,
                      std::chrono::microseconds pause = {}) {
  std::uint16_t port = transport == Transport::Tcp ? servers(setup).tcp_port : servers(setup).http_port;
  const std::string request = request_for(transport, method);
  const int requests = requests_per_connection(connections);
  std::vector<std::vector<double>> latencies(connections);
  std::vector<double> client_cpu(connections, 0.0);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      Connection conn(port);
      latencies[c].reserve(requests);
      ++ready;
      while (!go) std::this_thread::yield();
      double cpu_start = bench::thread_cpu_seconds();
      for (int i = 0; i < requests; ++i) {
        auto start = Clock::now();
        conn.send(request);
        if (transport == Transport::Tcp) {
          conn.receive(line_length);
        } else {
          conn.receive(http_response_length);
        }
        latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
      }
      client_cpu[c] = bench::thread_cpu_seconds() - cpu_start;
    });
  }
  while (ready < connections) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  RunResult result;
  for (auto& l : latencies) result.latencies.insert(result.latencies.end(), l.begin(), l.end());
  for (double c : client_cpu) result.client_cpu_seconds += c;
  return result;
}

double percentile(std::vector<double>& sorted, double p) {
  std::size_t index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[index];
}

void BM_Requests(benchmark::State& state, Setup setup, Transport transport, std::string method,
                 std::chrono::microseconds pause = {}) {
  const int connections = static_cast<int>(state.range(0));
  servers(setup);
  apply_log_levels(setup);
  std::vector<double> all;
  double seconds = 0;
  double server_cpu = 0;
  for (auto _ : state) {
    double cpu_start = bench::process_cpu_seconds();
    auto start = Clock::now();
    RunResult run = run_clients(setup, transport, method, connections, pause);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    server_cpu += bench::process_cpu_seconds() - cpu_start - run.client_cpu_seconds;
    all.insert(all.end(), run.latencies.begin(), run.latencies.end());
  }
  std::sort(all.begin(), all.end());
  const double count = static_cast<double>(all.size());
  state.counters["req_per_s"] = count / seconds;
  state.counters["p50_us"] = percentile(all, 0.50);
  state.counters["p99_us"] = percentile(all, 0.99);
  state.counters["cpu_us"] = server_cpu / count * 1e6;  // server CPU time per request
  state.SetItemsProcessed(static_cast<std::int64_t>(all.size()));
}

// One request line through parse, dispatch (with its log line) and the answer's text, on one
// worker and without the network: what a request costs the server besides its transport.
void BM_Dispatch(benchmark::State& state, Setup setup, std::string method) {
  Servers& s = servers(setup);
  apply_log_levels(setup);
  YatseServerState rpc = s.state->clone();
  const std::string line = request_for(Transport::Tcp, method);
  auto answer_all = [](YatseServerState st, std::string text, std::int64_t n) -> awaitable<std::size_t> {
    std::size_t bytes = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      std::optional<Json> value = parse_json(text);
      std::optional<Json> answer = co_await answer_rpc_value(st, std::move(*value));
      bytes += dump_json(*answer).size();
    }
    co_return bytes;
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(block_on(s.runtime.executor(), answer_all(rpc.clone(), line, 1000)));
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK_CAPTURE(BM_Dispatch, shipped_ping, Setup::Shipped, std::string("JSONRPC.Ping"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dispatch, shipped_app_properties, Setup::Shipped, std::string("Application.GetProperties"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dispatch, shipped_player_properties, Setup::Shipped, std::string("Player.GetProperties"))
    ->Unit(benchmark::kMillisecond);

void connection_counts(benchmark::internal::Benchmark* b) {
  for (int c : {1, 8, 32}) b->Arg(c);
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

#define CORVELLA_REQUESTS(name, setup, transport, method) \
  BENCHMARK_CAPTURE(BM_Requests, name, setup, transport, std::string(method))->Apply(connection_counts)

CORVELLA_REQUESTS(tcp_ping, Setup::Bench, Transport::Tcp, "JSONRPC.Ping");
CORVELLA_REQUESTS(tcp_app_properties, Setup::Bench, Transport::Tcp, "Application.GetProperties");
CORVELLA_REQUESTS(http_ping, Setup::Bench, Transport::Http, "JSONRPC.Ping");
CORVELLA_REQUESTS(http_app_properties, Setup::Bench, Transport::Http, "Application.GetProperties");

CORVELLA_REQUESTS(shipped_tcp_ping, Setup::Shipped, Transport::Tcp, "JSONRPC.Ping");
CORVELLA_REQUESTS(shipped_tcp_app_properties, Setup::Shipped, Transport::Tcp, "Application.GetProperties");
CORVELLA_REQUESTS(shipped_tcp_player_properties, Setup::Shipped, Transport::Tcp, "Player.GetProperties");
CORVELLA_REQUESTS(shipped_http_ping, Setup::Shipped, Transport::Http, "JSONRPC.Ping");
CORVELLA_REQUESTS(shipped_http_app_properties, Setup::Shipped, Transport::Http, "Application.GetProperties");
CORVELLA_REQUESTS(shipped_http_player_properties, Setup::Shipped, Transport::Http, "Player.GetProperties");

// Eight clients that rest 200 us after each answer: every request finds the server idle.
void paced_connections(benchmark::internal::Benchmark* b) {
  b->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}
BENCHMARK_CAPTURE(BM_Requests, shipped_tcp_ping_paced, Setup::Shipped, Transport::Tcp, std::string("JSONRPC.Ping"),
                  std::chrono::microseconds(200))
    ->Apply(paced_connections);
BENCHMARK_CAPTURE(BM_Requests, shipped_http_ping_paced, Setup::Shipped, Transport::Http, std::string("JSONRPC.Ping"),
                  std::chrono::microseconds(200))
    ->Apply(paced_connections);

// --- VideoLibrary.GetMovies over a library of 2000 movies ---

constexpr int kLibraryMovies = 2000;
constexpr int kMovieRequestsPerConnection = 200;

// Both transports on a state whose media server client has loaded 2000 movies from a loopback
// fake Jellyfin server, with the fields a real server sends for the movie list.
struct LibraryServers {
  Runtime runtime{4, 1};
  test::FakeHttpServer jellyfin;
  std::optional<RemoteNavReceiver> nav_rx;
  std::optional<YatseServerState> state;
  std::uint16_t tcp_port = 0;
  std::uint16_t http_port = 0;

  LibraryServers() {
    log::get("corvella::yatse")->set_level(log::Level::warn);
    log::get("corvella::jellyfin")->set_level(log::Level::warn);
    log::get("corvella::player")->set_level(log::Level::off);
    Json movies = Json::array();
    for (int i = 0; i < kLibraryMovies; ++i) {
      movies.push_back({{"Id", "a5b1c0de" + std::to_string(100000 + i) + "0123456789abcdef"},
                        {"Name", "Movie " + std::to_string(100000 + i)},
                        {"SortName", "movie " + std::to_string(100000 + i)},
                        {"Type", "Movie"},
                        {"Overview", "A film about number " + std::to_string(i) + ", told in two hours."},
                        {"Genres", {"Drama", "Science Fiction"}},
                        {"ProductionYear", 1950 + i % 70},
                        {"CommunityRating", 5.0 + (i % 50) / 10.0},
                        {"RunTimeTicks", 60000000000LL + i * 10000000LL},
                        {"UserData", {{"PlayedPercentage", (i % 100) * 1.0}}},
                        {"ImageTags", {{"Primary", "tag"}}},
                        {"BackdropImageTags", {"tag"}}});
    }
    jellyfin.on("POST", "/Users/AuthenticateByName",
                test::FakeResponse::json({{"AccessToken", "tok"}, {"User", {{"Id", "u1"}}}}));
    jellyfin.on("GET", "/Users/u1/Views",
                test::FakeResponse::json({{"Items", Json::array({{{"Id", "mv"}, {"CollectionType", "movies"}}})}}));
    jellyfin.on("GET", "/Users/u1/Items", test::FakeResponse::json({{"Items", movies}}));
    jellyfin.on("GET", "*", test::FakeResponse::json({{"Items", Json::array()}}));

    auto [nav, rx] = make_remote_nav_queue(GuiContextSlot{});
    nav_rx.emplace(std::move(rx));
    PlayerSeams seams;
    seams.without_mpv = true;
    JellyfinConfig jf;
    jf.server_url = jellyfin.url();
    jf.username = "bench";
    PlayerHandle player = PlayerController::create(PlayerConfig{}, runtime.executor(), std::move(seams));
    state.emplace(YatseServerState::create(std::move(player), std::move(nav), JellyfinClient(jf)));
    auto loaded = block_on(runtime.executor(), state->jellyfin.fetch_all_media());
    if (!loaded || (*loaded)->movies.size() != kLibraryMovies) throw std::runtime_error("cannot load the library");
    std::tie(tcp_port, http_port) = bind_loopback_servers(runtime, *state);
  }
};

LibraryServers& library_servers() {
  static LibraryServers s;
  return s;
}

// The ends of answers of megabytes: each completer looks only at the bytes that arrived since it
// was last called (a scan from the start on every chunk would measure the client).
struct LineEnd {
  std::size_t scanned = 0;
  std::size_t operator()(const std::string& b) {
    std::size_t nl = b.find('\n', scanned);
    scanned = b.size();
    return nl == std::string::npos ? 0 : nl + 1;
  }
};

struct HttpEnd {
  std::size_t scanned = 0;
  std::size_t total = 0;
  std::size_t operator()(const std::string& b) {
    if (total == 0) {
      std::size_t end = b.find("\r\n\r\n", scanned < 3 ? 0 : scanned - 3);
      scanned = b.size();
      if (end == std::string::npos) return 0;
      std::size_t cl = std::string_view(b).substr(0, end).find("Content-Length: ");
      if (cl == std::string::npos) throw std::runtime_error("no Content-Length");
      total = end + 4 + std::strtoul(b.c_str() + cl + 16, nullptr, 10);
    }
    return b.size() >= total ? total : 0;
  }
};

std::string get_movies_body(bool limited) {
  return std::string(R"({"jsonrpc":"2.0","method":"VideoLibrary.GetMovies","params":{)") +
         (limited ? R"("limits":{"start":0,"end":50},)" : "") +
         R"("properties":["title","thumbnail","year","rating","playcount"]},"id":1})";
}

// Server time of one answer as a transport produces it: the request parsed, dispatched and the
// answer written, timed on the worker thread that does it (the hops between the benchmark's
// thread and the run time are left out).
awaitable<double> timed_answer(const YatseServerState& state, const std::string& body, std::size_t& bytes) {
  auto start = Clock::now();
  std::optional<Json> request = parse_json(body);
  auto answering = answer_rpc_value(state, std::move(*request));
  std::optional<Json> answer = co_await std::move(answering);
  std::string text = dump_json(*answer);
  bytes = text.size();
  co_return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_GetMoviesServerTime(benchmark::State& bench, bool limited) {
  LibraryServers& s = library_servers();
  const std::string body = get_movies_body(limited);
  std::size_t bytes = 0;
  for (auto _ : bench) bench.SetIterationTime(block_on(s.runtime.executor(), timed_answer(*s.state, body, bytes)));
  bench.counters["answer_bytes"] = static_cast<double>(bytes);
}

// Requests per second and median latency over loopback, each connection in a thread of its own
// sending one request and waiting for its answer before the next.
void BM_GetMovies(benchmark::State& bench, Transport transport, bool limited) {
  LibraryServers& s = library_servers();
  const int connections = static_cast<int>(bench.range(0));
  const std::string body = get_movies_body(limited);
  const std::string request =
      transport == Transport::Tcp
          ? body + "\n"
          : "POST /jsonrpc HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::uint16_t port = transport == Transport::Tcp ? s.tcp_port : s.http_port;
  std::vector<double> all;
  double seconds = 0;
  for (auto _ : bench) {
    std::vector<std::vector<double>> latencies(connections);
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int c = 0; c < connections; ++c) {
      threads.emplace_back([&, c] {
        Connection conn(port);
        for (int i = 0; i < kMovieRequestsPerConnection; ++i) {
          auto sent = Clock::now();
          conn.send(request);
          if (transport == Transport::Tcp) {
            conn.receive(LineEnd{});
          } else {
            conn.receive(HttpEnd{});
          }
          latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
      });
    }
    for (auto& t : threads) t.join();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  }
  std::sort(all.begin(), all.end());
  bench.counters["req_per_s"] = static_cast<double>(all.size()) / seconds;
  bench.counters["p50_us"] = percentile(all, 0.50);
  bench.SetItemsProcessed(static_cast<std::int64_t>(all.size()));
}

void movie_connection_counts(benchmark::internal::Benchmark* b) {
  for (int c : {1, 8}) b->Arg(c);
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}

BENCHMARK_CAPTURE(BM_GetMoviesServerTime, all_2000, false)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_GetMoviesServerTime, limits_0_50, true)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(BM_GetMovies, tcp_all_2000, Transport::Tcp, false)->Apply(movie_connection_counts);
BENCHMARK_CAPTURE(BM_GetMovies, tcp_limits_0_50, Transport::Tcp, true)->Apply(movie_connection_counts);
BENCHMARK_CAPTURE(BM_GetMovies, http_all_2000, Transport::Http, false)->Apply(movie_connection_counts);
BENCHMARK_CAPTURE(BM_GetMovies, http_limits_0_50, Transport::Http, true)->Apply(movie_connection_counts);

}  // namespace
}  // namespace corvella

int main(int argc, char** argv) { return corvella::bench::run_with_stdout_to_file(argc, argv, "bench_yatse"); }
