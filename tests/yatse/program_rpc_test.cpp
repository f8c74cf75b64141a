// The whole program answers a Kodi remote over TCP and HTTP as soon as it has started, plays a
// movie the remote picked from the media server's library, and opens no socket when the JSON-RPC
// server is disabled.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "loopback_client.hpp"
#include "support/fake_http_server.hpp"
#include "support/mqtt_broker.hpp"
#include "support/piped_program.hpp"
#include "support/program_runner.hpp"
#include "support/wait.hpp"
#include "support/x11_window.hpp"
#include "support/ports.hpp"

// Runs the built program as a child process and talks to it as remotes do, over its TCP and HTTP
// ports. SetUp picks a private directory and two ports, write_config puts the settings there, and
// the program may start after that. Since it comes up in its own time, a test waits for a log
// line, a window or an open port before it goes on. What the program did is then read from its
// answers, its output and the requests that the fake media server recorded.
extern char** environ;

namespace corvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProgram = std::string(CORVELLA_BINARY_DIR) + "/corvella";
constexpr const char* kPing = R"({"jsonrpc":"2.0","method":"JSONRPC.Ping","id":1})";
constexpr const char* kPong = R"({"id":1,"jsonrpc":"2.0","result":"pong"})";

class ProgramRpc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("corvella-rpc-" + std::to_string(::getpid()) + "-" + info->name()) / "work";
    fs::create_directories(dir_);
    http_port_ = test::closed_port();
    ws_port_ = test::closed_port();
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_.parent_path());
  }
  void write_config(bool enabled, const std::string& server_url = "http://127.0.0.1:9") {
    std::ofstream(dir_ / "config.yaml") << "jellyfin:\n  server_url: " << server_url
                                        << "\n  username: u\n  password: p\n"
                                        << "player:\n  fullscreen: false\n"
                                        << "kodi_rpc:\n  enabled: " << (enabled ? "true" : "false")
                                        << "\n  http_port: " << http_port_ << "\n  ws_port: " << ws_port_ << "\n";
  }
  std::map<std::string, std::string> env() {
    return {{"NO_COLOR", "1"},
            {"HOME", (dir_ / "home").string()},
            {"XDG_CONFIG_HOME", (dir_ / "home").string()},
            {"XDG_STATE_HOME", (dir_ / "state").string()}};
  }

  // Whether the program's TCP JSON-RPC port takes connections within 30 s.
  bool tcp_port_answers() const {
    return test::wait_until([&] { return test::LoopbackClient(ws_port_).connected(); }, 30s, 100ms);
  }

  fs::path dir_;
  std::uint16_t http_port_ = 0;
  std::uint16_t ws_port_ = 0;
};

TEST_F(ProgramRpc, AnswersOverTcpAndHttp) {
  write_config(true);
  test::ProgramRun run(kProgram, dir_, env());
  ASSERT_TRUE(run.started());
  const std::string tcp_line = "INFO corvella::yatse: Yatse Kodi TCP JSON-RPC socket server listening on 0.0.0.0:" +
                               std::to_string(ws_port_);
  const std::string http_line =
      "INFO corvella: Yatse Kodi JSON-RPC server listening on http://0.0.0.0:" + std::to_string(http_port_);
  ASSERT_TRUE(run.wait_for_output(tcp_line, 30s)) << run.out() << run.err();
  ASSERT_TRUE(run.wait_for_output(http_line, 30s)) << run.out();

  test::LoopbackClient tcp(ws_port_);
  ASSERT_TRUE(tcp.connected());
  tcp.send(std::string(kPing) + "\n");
  EXPECT_EQ(tcp.read_line(), kPong);

  test::LoopbackClient http(http_port_);
  ASSERT_TRUE(http.connected());
  std::string body = kPing;
  http.send("POST /jsonrpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body);
  auto res = http.read_http();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, kPong);
  // A request without params is logged as "params=None". The wait allows for a log line that shows
  // up after the answer.
  EXPECT_TRUE(run.wait_for_output("INFO corvella::yatse: Yatse JSON-RPC: method=JSONRPC.Ping, params=None", 10s));
}

TEST_F(ProgramRpc, PlaysAMovieTheRemoteListed) {
  test::FakeHttpServer jellyfin;
  jellyfin.on("POST", "/Users/AuthenticateByName",
              test::FakeResponse::json({{"AccessToken", "tok"}, {"User", {{"Id", "u1"}}}}));
  jellyfin.on("GET", "/Users/u1/Views",
              test::FakeResponse::json({{"Items", Json::array({{{"Id", "mv"}, {"CollectionType", "movies"}}})}}));
  jellyfin.on("GET", "/Users/u1/Items",
              test::FakeResponse::json({{"Items", Json::array({{{"Id", "m-1"}, {"Name", "Alien"}, {"Type", "Movie"}},
                                                               {{"Id", "m-2"}, {"Name", "Brazil"}, {"Type", "Movie"}}})}}));
  jellyfin.on("GET", "*", test::FakeResponse::json({{"Items", Json::array()}}));
  jellyfin.on("GET", "/Videos/*", test::FakeResponse::empty(404));
  write_config(true, jellyfin.url());
  test::ProgramRun run(kProgram, dir_, env());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_output("TCP JSON-RPC socket server listening", 30s)) << run.out() << run.err();

  test::LoopbackClient tcp(ws_port_);
  ASSERT_TRUE(tcp.connected());
  // The end of the limits is not included: 1 to 2 is the one movie at index 1, which is Brazil
  // after Alien at 0.
  tcp.send(R"({"jsonrpc":"2.0","method":"VideoLibrary.GetMovies","params":{"limits":{"start":1,"end":2}},"id":1})"
           "\n");
  std::optional<std::string> listed = tcp.read_line(20s);
  ASSERT_TRUE(listed);
  std::optional<Json> answer = parse_json(*listed);
  ASSERT_TRUE(answer) << *listed;
  const Json& movies = (*answer)["result"]["movies"];
  ASSERT_EQ(movies.size(), 1u) << *listed;
  EXPECT_EQ(movies[0]["label"], "Brazil");
  const Json movie_id = movies[0]["movieid"];

  Json open = {{"jsonrpc", "2.0"}, {"method", "Player.Open"}, {"params", {{"item", {{"movieid", movie_id}}}}}, {"id", 2}};
  tcp.send(dump_json(open) + "\n");
  EXPECT_EQ(tcp.read_line(), R"({"id":2,"jsonrpc":"2.0","result":"OK"})");
  // The answer alone does not show that anything was fetched. The path holds m-2, the media
  // server's id for Brazil, so the remote's movieid must have been turned back into it.
  ASSERT_TRUE(test::wait_until([&] { return !jellyfin.requests_to("GET", "/Videos/m-2/stream").empty(); }, 30s))
      << run.out();
  EXPECT_EQ(jellyfin.requests_to("GET", "/Videos/m-2/stream")[0].query_param("static"), "true");
}

// Remotes keep the ids of the library they synced. The program killed after a listing and started
// again, where a remote then lists the series first: the id it kept for a film still opens that
// film, and an id the program never handed out is said so in the log.
TEST_F(ProgramRpc, TheIdsOfAListingSurviveARestart) {
  test::FakeHttpServer jellyfin;
  jellyfin.on("POST", "/Users/AuthenticateByName",
              test::FakeResponse::json({{"AccessToken", "tok"}, {"User", {{"Id", "u1"}}}}));
  jellyfin.on("GET", "/Users/u1/Views",
              test::FakeResponse::json({{"Items", Json::array({{{"Id", "mv"}, {"CollectionType", "movies"}},
                                                               {{"Id", "tv"}, {"CollectionType", "tvshows"}}})}}));
  jellyfin.on("GET", "/Users/u1/Items", [](const test::RecordedRequest& r) {
    const std::string type = r.query_param("includeItemTypes").value_or("");
    Json items = Json::array();
    if (type == "Movie") {
      items = Json::array({{{"Id", "m-alpha-0001"}, {"Name", "Alpha"}, {"Type", "Movie"}},
                           {{"Id", "m-bravo-0002"}, {"Name", "Bravo"}, {"Type", "Movie"}}});
    } else if (type == "Series") {
      items = Json::array({{{"Id", "s-xray-0003"}, {"Name", "Xray"}, {"Type", "Series"}},
                           {{"Id", "s-yank-0004"}, {"Name", "Yankee"}, {"Type", "Series"}}});
    }
    return test::FakeResponse::json({{"Items", items}});
  });
  jellyfin.on("GET", "*", test::FakeResponse::json({{"Items", Json::array()}}));
  jellyfin.on("GET", "/Videos/*", test::FakeResponse::empty(404));
  write_config(true, jellyfin.url());

  auto list = [](test::LoopbackClient& tcp, const std::string& method, const std::string& key) {
    tcp.send(R"({"jsonrpc":"2.0","method":")" + method + R"(","id":1})" + "\n");
    std::optional<std::string> line = tcp.read_line(20s);
    std::optional<Json> answer = line ? parse_json(*line) : std::nullopt;
    return answer ? (*answer)["result"][key] : Json();
  };
  Json bravo_id;
  {
    test::ProgramRun run(kProgram, dir_, env());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.wait_for_output("TCP JSON-RPC socket server listening", 30s)) << run.out() << run.err();
    test::LoopbackClient tcp(ws_port_);
    ASSERT_TRUE(tcp.connected());
    Json movies = list(tcp, "VideoLibrary.GetMovies", "movies");
    ASSERT_EQ(movies.size(), 2u) << movies;
    ASSERT_EQ(movies[1]["label"], "Bravo");
    bravo_id = movies[1]["movieid"];
    // The ids are written a moment later by themselves; then the program ends without an
    // orderly exit.
    const fs::path ids = dir_ / "state/corvella/kodi-ids.json";
    ASSERT_TRUE(test::wait_until([&] {
      std::ifstream in(ids);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return text.find("m-bravo-0002") != std::string::npos;
    }, 10s));
    ASSERT_TRUE(run.signal(SIGKILL));
    ASSERT_TRUE(run.wait(10s));
  }

  test::ProgramRun run(kProgram, dir_, env());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_output("TCP JSON-RPC socket server listening", 30s)) << run.out() << run.err();
  test::LoopbackClient tcp(ws_port_);
  ASSERT_TRUE(tcp.connected());
  Json shows = list(tcp, "VideoLibrary.GetTVShows", "tvshows");
  ASSERT_EQ(shows.size(), 2u) << shows;
  for (const Json& show : shows) EXPECT_NE(show["tvshowid"], bravo_id) << shows;

  Json open = {{"jsonrpc", "2.0"}, {"method", "Player.Open"}, {"id", 2}};
  open["params"] = {{"item", {{"movieid", bravo_id}}}};
  tcp.send(dump_json(open) + "\n");
  EXPECT_EQ(tcp.read_line(), R"({"id":2,"jsonrpc":"2.0","result":"OK"})");
  auto bravo_fetched = [&] { return !jellyfin.requests_to("GET", "/Videos/m-bravo-0002/stream").empty(); };
  ASSERT_TRUE(test::wait_until(bravo_fetched, 30s)) << run.out();
  for (const auto& r : jellyfin.requests()) EXPECT_FALSE(r.path.starts_with("/Videos/s-")) << r.path;

  tcp.send(R"({"jsonrpc":"2.0","method":"VideoLibrary.GetMovieDetails","params":{"movieid":99},"id":3})" "\n");
  EXPECT_EQ(tcp.read_line(), R"({"id":3,"jsonrpc":"2.0","result":{"moviedetails":{}}})");
  EXPECT_TRUE(run.wait_for_output("INFO corvella::yatse: Unknown Kodi movieid 99: ", 10s)) << run.out();

  auto window = test::find_x11_window("Corvella", 30s);
  ASSERT_TRUE(window);
  ASSERT_TRUE(test::close_x11_window(window->id));
  EXPECT_EQ(run.wait(30s), 0) << run.err();
  EXPECT_TRUE(fs::exists(dir_ / "state/corvella/kodi-ids.json"));
  EXPECT_EQ(run.out().find("Kodi id map"), std::string::npos) << run.out();
}

// A remote that stops one media server stream and at once opens another, over and over: every
// open reaches the media server and plays (a stop never overtakes the open that came after it),
// and the access token shows in no answer, no MQTT payload and no log line.
TEST_F(ProgramRpc, AStreamOpenedRightAfterAStopPlaysAndTheTokenStaysInside) {
  const std::string token = "5eb1f00d0123456789abcdefc0ffee42";
  const fs::path clip = dir_ / "clip.mkv";
  {
    // A minute of video is far longer than a round normally lasts, so a stream that no longer
    // plays was stopped and did not just end.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "testsrc=duration=60:size=160x120:rate=10", "-c:v", "mpeg4", clip.string()};
    std::vector<char*> args;
    // The pointers lead into the strings of argv, which has to stay unchanged until the spawn.
    // posix_spawnp finds the end of the list by its null pointer.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  test::FakeHttpServer jellyfin;
  jellyfin.on("POST", "/Users/AuthenticateByName",
              test::FakeResponse::json({{"AccessToken", token}, {"User", {{"Id", "u1"}}}}));
  jellyfin.serve_file("/Videos/a/stream", clip, "video/x-matroska");
  jellyfin.serve_file("/Videos/b/stream", clip, "video/x-matroska");
  jellyfin.on("GET", "*", test::FakeResponse::json({{"Items", Json::array()}}));
  test::MosquittoBroker broker;
  // The peer subscribes before the program starts, so that the token search at the end covers the
  // messages of the start as well.
  test::MqttPeer peer(broker.port(), "corvella/#");
  ASSERT_TRUE(peer.wait_ready());
  write_config(true, jellyfin.url());
  std::ofstream(dir_ / "config.yaml", std::ios::app)
      << "mqtt:\n  enabled: true\n  host: 127.0.0.1\n  port: " << broker.port() << "\n";
  test::ProgramRun run(kProgram, dir_, env());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.wait_for_output("TCP JSON-RPC socket server listening", 30s)) << run.out() << run.err();
  // Video needs the window's render context.
  ASSERT_TRUE(run.wait_for_output("libmpv OpenGL render context created successfully!", 30s)) << run.out();
  test::LoopbackClient tcp(ws_port_);
  ASSERT_TRUE(tcp.connected());

  std::vector<std::string> answers;
  int id = 0;
  // Writes a request without reading its answer, so that two can go out back to back. Each send
  // needs one answer() later: lines are taken in the order they arrive and the id is not compared.
  auto send = [&](const std::string& method, const Json& params = nullptr) {
    Json request = {{"jsonrpc", "2.0"}, {"method", method}, {"id", ++id}};
    if (!params.is_null()) request["params"] = params;
    tcp.send(dump_json(request) + "\n");
  };
  // Keeps the raw line for the token search at the end. A timeout or an unreadable line gives
  // null, which has size 0 and yields null for a key, so the checks in plays_as_opened come out
  // false and do not throw.
  auto answer = [&]() -> Json {
    std::optional<std::string> line = tcp.read_line(10s);
    if (!line) return nullptr;
    answers.push_back(*line);
    std::optional<Json> parsed = parse_json(*line);
    return parsed ? (*parsed)["result"] : Json(nullptr);
  };
  auto call = [&](const std::string& method, const Json& params = nullptr) {
    send(method, params);
    return answer();
  };
  auto open = [&](const char* file) { return Json{{"item", {{"file", file}}}}; };
  auto streams = [&](const char* path) { return jellyfin.requests_to("GET", path).size(); };
  // Plays under the title that the open gave it, and goes on doing so for a while.
  auto plays_as_opened = [&] {
    bool playing = test::wait_until(
        [&] {
          return call("Player.GetActivePlayers").size() == 1 &&
                 call("Player.GetItem")["item"]["label"] == "Media from Yatse";
        },
        10s, 20ms);
    if (!playing) return false;
    // Once playing, it must stay so for 15 checks 20 ms apart, about 0.3 s or more, which gives a
    // stop that arrives late the time to show.
    for (int i = 0; i < 15; ++i) {
      if (call("Player.GetActivePlayers").size() != 1) return false;
      if (call("Player.GetItem")["item"]["label"] != "Media from Yatse") return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  };

  EXPECT_EQ(call("Player.Open", open("jellyfin://movie/a")), "OK");
  ASSERT_TRUE(test::wait_until([&] { return streams("/Videos/a/stream") == 1; }, 10s)) << run.out();
  ASSERT_TRUE(plays_as_opened()) << run.out();
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // The first open was "a", so round 0 takes "b", round 1 "a" and so on: each round changes
    // streams.
    const char* next = round % 2 == 0 ? "b" : "a";
    const std::string path = std::string("/Videos/") + next + "/stream";
    // Counted before the two requests go out. Both paths come back in later rounds, so a new open
    // shows as a higher count and not as the mere presence of a request.
    const std::size_t before = streams(path.c_str());
    // The open is written right behind the stop, before the stop's answer is read.
    send("Player.Stop");
    send("Player.Open", open((std::string("jellyfin://movie/") + next).c_str()));
    EXPECT_EQ(answer(), "OK");
    EXPECT_EQ(answer(), "OK");
    ASSERT_TRUE(test::wait_until([&] { return streams(path.c_str()) > before; }, 10s)) << run.out();
    ASSERT_TRUE(plays_as_opened()) << run.out();
  }
  call("Player.Stop");
  // Looks at the latest playback state, since a match anywhere could stem from a stop in an
  // earlier round. More than 20 messages make sure that the token search below has something to
  // look through.
  ASSERT_TRUE(peer.wait_for([](const std::vector<test::ReceivedMessage>& messages) {
    const test::ReceivedMessage* last = nullptr;
    for (const auto& m : messages) {
      if (m.topic.ends_with("/playback_state")) last = &m;
    }
    return last != nullptr && last->payload == "stopped" && messages.size() > 20;
  })) << run.out();

  for (const std::string& a : answers) EXPECT_EQ(a.find(token), std::string::npos) << a;
  for (const auto& m : peer.messages()) EXPECT_EQ(m.payload.find(token), std::string::npos) << m.topic;
  EXPECT_EQ(run.out().find(token), std::string::npos);
  EXPECT_EQ(run.err().find(token), std::string::npos);
  // The token does belong in the stream requests to the media server. Finding it there shows that
  // it was in use while the searches above found nothing.
  for (const auto& r : jellyfin.requests()) {
    if (r.path.ends_with("/stream")) EXPECT_EQ(r.header("Authorization"), "MediaBrowser Token=\"" + token + "\"");
  }
}

// A crash of the whole program behind a reader that has stopped reading (a terminal on hold, a
// full disk behind "| tee") or reads slowly: the process still ends soon, by the signal itself, so
// that a supervisor sees it die; what it wrote is whole lines, and a reader that still reads gets
// the last warning.
TEST_F(ProgramRpc, ACrashEndsSoonInWholeLinesWhateverTheReaderDoes) {
  const rlimit no_core{0, 0};  // writing a core file is not the program's time
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
#if defined(CORVELLA_LEAK_CHECKED_BUILD)
  const auto bound = 8s;  // the sanitizer reports the signal itself first
#else
  const auto bound = 2500ms;
#endif
  write_config(true);
  test::hold_test_display();
  struct Case {
    int sig;
    bool reads;  // slowly, 10 KiB a second, from the signal on; else not before the end
  };
  for (const Case& c : {Case{SIGSEGV, false}, Case{SIGABRT, true}}) {
    const int sig = c.sig;
    SCOPED_TRACE(sig);
    test::PipedProgram run(kProgram, {}, dir_, env());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(tcp_port_answers());
    // More log than the pipe takes: ping lines with a kilobyte of parameters, for a second and a half.
    test::LoopbackClient tcp(ws_port_);
    const std::string ping = R"({"jsonrpc":"2.0","method":"JSONRPC.Ping","params":{"pad":")" + std::string(1000, 'p') +
                             R"("},"id":1})" + "\n";
    for (auto until = std::chrono::steady_clock::now() + 1500ms; std::chrono::steady_clock::now() < until;) {
      ASSERT_TRUE(tcp.send(ping));
      ASSERT_EQ(tcp.read_line(), kPong);
    }
    const std::string last_words = "file:///last-words-" + std::to_string(sig);
    ASSERT_TRUE(tcp.send(R"({"jsonrpc":"2.0","method":"Player.Open","params":{"item":{"file":")" + last_words +
                         R"("}},"id":1})" + "\n"));
    ASSERT_TRUE(tcp.read_line());
    std::this_thread::sleep_for(300ms);  // the open's task logs its refusal
    ASSERT_EQ(::kill(run.pid(), sig), 0);
    const auto crashed_at = std::chrono::steady_clock::now();
    std::optional<int> status;
    if (c.reads) run.read_slowly(10 * 1024, [&](const std::string&) { return run.wait(0ms).has_value(); }, 30s);
    while (!status && std::chrono::steady_clock::now() - crashed_at < 30s) status = run.wait(20ms);
    const auto took = std::chrono::steady_clock::now() - crashed_at;
    ASSERT_TRUE(status) << "still running 30 s after the signal";
    EXPECT_LT(took, bound);
    EXPECT_TRUE(!WIFEXITED(*status) || WEXITSTATUS(*status) != 0);
    if (WIFSIGNALED(*status)) EXPECT_EQ(WTERMSIG(*status), sig);
    const std::string& out = run.read_to_end(10s);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    if (c.reads) {
      EXPECT_NE(out.find("WARN corvella::yatse: Player.Open: not playing '" + last_words), std::string::npos)
          << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    }
    // Every line whole: a time stamp at its start.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      ASSERT_TRUE(line.size() > 27 && line[4] == '-' && line[10] == 'T') << line.substr(0, 200);
    }
  }
}

// Standard output on a pipe that nobody reads (a terminal on hold): the remotes are answered all
// the same, and a request of a megabyte is logged in a kilobyte.
TEST_F(ProgramRpc, AnswersWhileNobodyReadsItsOutput) {
  write_config(true);
  test::hold_test_display();
  test::PipedProgram run(kProgram, {}, dir_, env());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(tcp_port_answers());
  // Far more log than a pipe and the program's own buffer hold: 20 MB of request lines as they
  // are sent, 5 MB as they are logged.
  constexpr int kClients = 8;
  constexpr int kRequests = 600;
  const std::string pad(4096, 'p');
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      const bool over_tcp = c % 2 == 0;
      test::LoopbackClient client(over_tcp ? ws_port_ : http_port_);
      if (!client.connected()) return;
      for (int i = 0; i < kRequests; ++i) {
        const std::string body = R"({"jsonrpc":"2.0","method":"JSONRPC.Ping","params":{"pad":")" + pad + R"("},"id":1})";
        if (over_tcp) {
          if (!client.send(body + "\n") || client.read_line(10s) != kPong) return;
        } else {
          client.send("POST /jsonrpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body);
          auto res = client.read_http(false, 10s);
          if (!res || res->body != kPong) return;
        }
        ++answered;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), kClients * kRequests);
  std::this_thread::sleep_for(1100ms);  // a new second: its first method lines are all logged
  test::LoopbackClient tcp(ws_port_);
  const std::string text(1024 * 1024, 't');
  ASSERT_TRUE(tcp.send(R"({"jsonrpc":"2.0","method":"Input.SendText","params":{"text":")" + text + R"("},"id":1})"));
  EXPECT_TRUE(tcp.read_line(10s));
  // Once somebody reads, the line of the megabyte request is a kilobyte long.
  const std::string marker = "method=Input.SendText, params=";
  const std::string& out = run.read_until(
      [&](const std::string& o) {
        std::size_t at = o.find(marker);
        return at != std::string::npos && o.find('\n', at) != std::string::npos;
      },
      60s);
  const std::size_t at = out.find(marker);
  ASSERT_NE(at, std::string::npos);
  const std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_LT(line.size(), 1200u);
  EXPECT_NE(line.find("tttt... ("), std::string::npos) << line.substr(0, 100);
  EXPECT_TRUE(line.ends_with(" more bytes)")) << line.substr(line.size() - 100);
}

TEST_F(ProgramRpc, DisabledOpensNoSocket) {
  write_config(false);
  test::ProgramRun run(kProgram, dir_, env());
  ASSERT_TRUE(run.started());
  // With no server there is no log line to wait for. The window shows that the program has come
  // up, so that closed ports are not just those of a program still starting.
  ASSERT_TRUE(test::find_x11_window("Corvella", 30s)) << run.out() << run.err();
  EXPECT_FALSE(test::LoopbackClient(ws_port_).connected());
  EXPECT_FALSE(test::LoopbackClient(http_port_).connected());
  EXPECT_EQ(run.out().find("listening"), std::string::npos) << run.out();
}

}  // namespace
}  // namespace corvella
