// The whole system in one run, as a household uses it: the program against a loopback media
// server and a real MQTT broker, driven at the same time from the keyboard, both JSON-RPC
// transports, Kodi's own EventServer clients and Home Assistant's side of the broker, until the
// window closes and everything it started is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/json.hpp"
#include "yatse/loopback_client.hpp"
#include "support/fake_http_server.hpp"
#include "support/mqtt_broker.hpp"
#include "support/ports.hpp"
#include "support/program_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/x11_window.hpp"

namespace corvella::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProgram = std::string(CORVELLA_BINARY_DIR) + "/corvella";
const fs::path kArtefacts = fs::path(CORVELLA_BINARY_DIR) / "test-artefacts";
const std::string kSource = CORVELLA_SOURCE_DIR;
const std::string kTopics = "corvella/corvella-01/";

// The newest films first, as the server lists them.
constexpr const char* kFilms[] = {"Alpha", "Bravo", "Charlie"};

// Runs a command line through the shell, bounded by coreutils' timeout; its exit status and
// standard output.
std::pair<int, std::string> run_bounded(const std::string& command, int seconds = 20) {
  std::string line = "timeout " + std::to_string(seconds) + " " + command;
  std::string out;
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return {-1, {}};
  char buf[1024];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A stand-in for avahi-publish-service: records its arguments, one per line, and whether it was
// asked to stop; runs until then.
constexpr const char* kAnnouncer = R"(#!/bin/sh
printf '%s\n' "$@" > "$0.args.$$"
sleep 600 &
trap 'echo TERM > "$0.term.$$"; kill $! 2>/dev/null; exit 0' TERM
wait $!
)";

// The processes whose environment carries `marker`: the program and whatever it started.
std::vector<pid_t> processes_with(const std::string& marker) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (env.find(marker) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

class WholeSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
    fs::create_directories(kArtefacts);
    fs::create_directories(dir_ / "work");
    fs::create_directories(dir_ / "bin");
    dir_.write("home/.asoundrc", "pcm.!default { type null }\n");
    announcer_ = dir_.write("bin/avahi-publish-service", kAnnouncer);
    fs::permissions(announcer_, fs::perms::owner_all);

    const std::string video = (dir_ / "film.mkv").string();
    const std::string poster = (dir_ / "poster.png").string();
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc=duration=30:size=320x240:rate=25 -c:v mpeg4 '" +
                           video + "' -f lavfi -i color=c=0x3060c0:s=60x90 -frames:v 1 '" + poster + "'")
                              .c_str()),
              0);
    serve_library(video, poster);

    http_port_ = closed_port();
    tcp_port_ = closed_port();
    dir_.write("work/config.yaml",
               "jellyfin:\n  server_url: " + jellyfin_.url() + "/\n  username: kiosk\n  password: secret\n" +
                   "player:\n  fullscreen: false\n" +
                   "kodi_rpc:\n  http_port: " + std::to_string(http_port_) + "\n  ws_port: " + std::to_string(tcp_port_) +
                   "\nmqtt:\n  enabled: true\n  host: 127.0.0.1\n  port: " + std::to_string(broker_.port()) + "\n");
  }

  void serve_library(const std::string& video, const std::string& poster) {
    jellyfin_.on("POST", "/Users/AuthenticateByName",
                 FakeResponse::json({{"AccessToken", "tok"}, {"User", {{"Id", "u1"}}}}));
    jellyfin_.on("GET", "/Users/u1/Views",
                 FakeResponse::json({{"Items", Json::array({{{"Id", "vm"}, {"Name", "Films"}, {"CollectionType", "movies"}}})}}));
    const Json empty = {{"Items", Json::array()}};
    for (const char* path : {"/UserItems/Resume", "/Artists", "/LiveTv/Channels"}) jellyfin_.on("GET", path, FakeResponse::json(empty));
    Json films = Json::array();
    for (std::size_t i = 0; i < std::size(kFilms); ++i) {
      films.push_back({{"Id", item_id(i)}, {"Name", kFilms[i]}, {"Type", "Movie"}, {"ProductionYear", 2020},
                       {"RunTimeTicks", 54000000000ULL}, {"ImageTags", {{"Primary", "tag"}}}});
      jellyfin_.serve_file("/Items/" + item_id(i) + "/Images/Primary", poster, "image/png");
      jellyfin_.serve_file(stream_path(i), video, "video/x-matroska");
    }
    jellyfin_.on("GET", "/Users/u1/Items", [films, empty](const RecordedRequest& r) {
      bool movies = r.query_param("includeItemTypes") == "Movie" && !r.query_param("isFavorite");
      return FakeResponse::json(movies ? Json{{"Items", films}} : empty);
    });
  }

  // One JSON-RPC call on the program's line socket.
  Json tcp_call(const std::string& method, const Json& params = Json::object()) {
    Json request = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", ++id_}};
    if (!tcp_ || !tcp_->send(request.dump() + "\n")) return {};
    auto line = tcp_->read_line();
    auto answer = line ? parse_json(*line) : std::nullopt;
    return answer ? *answer : Json();
  }
  // One JSON-RPC call over HTTP, on a connection of its own.
  Json http_call(const std::string& method, const Json& params = Json::object()) {
    LoopbackClient http(http_port_);
    std::string body = Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", ++id_}}.dump();
    if (!http.send("POST /jsonrpc HTTP/1.1\r\nHost: kiosk\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body)) {
      return {};
    }
    auto response = http.read_http();
    auto answer = response ? parse_json(response->body) : std::nullopt;
    return answer ? *answer : Json();
  }
  std::string playing_title() {
    Json answer = tcp_call("Player.GetItem", {{"playerid", 1}, {"properties", {"title"}}});
    const Json* label = answer.is_object() ? &answer["result"]["item"]["label"] : nullptr;
    return label && label->is_string() ? label->get<std::string>() : std::string();
  }
  // True once the broker delivered `payload` on the bridge's `leaf` topic since the last clear.
  bool broker_says(const std::string& leaf, const std::string& payload, std::chrono::milliseconds limit = 10s) {
    return ha_.wait_for(
        [&](const std::vector<ReceivedMessage>& all) {
          for (const auto& m : all) {
            if (m.topic == kTopics + leaf && m.payload == payload) return true;
          }
          return false;
        },
        limit);
  }
  // Ids of this run only: the artwork cache on disk outlives runs and knows earlier servers' posters.
  std::string item_id(std::size_t film) const { return "film" + std::to_string(film) + "-" + dir_.path().filename().string(); }
  std::string stream_path(std::size_t film) const { return "/Videos/" + item_id(film) + "/stream"; }
  std::vector<RecordedRequest> stream_requests(std::size_t film) const { return jellyfin_.requests_to("GET", stream_path(film)); }
  // The last JSON state the broker delivered since the last clear.
  Json broker_state() const {
    auto states = ha_.payloads(kTopics + "state");
    auto state = states.empty() ? std::nullopt : parse_json(states.back());
    return state ? *state : Json();
  }
  // Saves a screenshot of the window under `name`; its mean brightness from 0 to 1 (-1 when it
  // could not be taken).
  double screenshot(unsigned long window, const std::string& name) {
    const std::string file = "'" + (kArtefacts / name).string() + "'";
    if (run_bounded("import -window " + std::to_string(window) + " " + file).first != 0) return -1;
    auto [status, mean] = run_bounded("convert " + file + " -format '%[fx:mean]' info:");
    return status == 0 ? std::atof(mean.c_str()) : -1;
  }
  // The announcers' pids and their arguments, from the stand-in's records.
  std::map<pid_t, std::vector<std::string>> announcers() const {
    std::map<pid_t, std::vector<std::string>> out;
    const std::string prefix = announcer_.filename().string() + ".args.";
    for (const auto& entry : fs::directory_iterator(dir_ / "bin")) {
      std::string name = entry.path().filename();
      if (!name.starts_with(prefix)) continue;
      std::ifstream in(entry.path());
      std::vector<std::string> args;
      for (std::string arg; std::getline(in, arg);) args.push_back(arg);
      out[std::stoi(name.substr(prefix.size()))] = args;
    }
    return out;
  }

  TempDir dir_{"corvella-e2e"};
  fs::path announcer_;
  FakeHttpServer jellyfin_;
  MosquittoBroker broker_;
  MqttPeer ha_{broker_.port(), "corvella/#"};
  std::uint16_t http_port_ = 0;
  std::uint16_t tcp_port_ = 0;
  std::optional<LoopbackClient> tcp_;
  int id_ = 0;
};

TEST_F(WholeSystem, EveryRemoteDrivesOneProgramUntilTheWindowCloses) {
  ASSERT_TRUE(ha_.wait_ready());
  // Every process the program starts inherits this variable.
  const std::string run_id = dir_.path().filename().string();
  const std::string path = (dir_ / "bin").string() + ":" + std::getenv("PATH");
  ProgramRun run(kProgram, dir_ / "work",
                 {{"NO_COLOR", "1"},
                  {"HOME", (dir_ / "home").string()},
                  {"XDG_CONFIG_HOME", (dir_ / "home/.config").string()},
                  {"SDL_VIDEODRIVER", ""},
                  {"PATH", path},
                  {"CORVELLA_E2E_RUN", run_id}});
  ASSERT_TRUE(run.started());

  // --- Start: every service is up, the broker knows the kiosk, both announcers run ---
  auto window = find_x11_window("Corvella", 30s);
  ASSERT_TRUE(window) << run.out() << run.err();
  ASSERT_TRUE(broker_says("availability", "online", 30s)) << run.out();
  ASSERT_TRUE(run.wait_for_output("Published Zeroconf services for Yatse discovery: '", 10s)) << run.out();
  ASSERT_TRUE(run.wait_for_output("INFO corvella::eventserver: Kodi EventServer listening on UDP 0.0.0.0:9777", 10s))
      << run.out();
  ASSERT_TRUE(wait_until([&] { return announcers().size() == 2; }, 10s));
  tcp_.emplace(tcp_port_);
  ASSERT_TRUE(tcp_->connected());

  // --- Browse with the keyboard: the dashboard's newest films, the third one, Enter ---
  ASSERT_TRUE(wait_until([&] {
    std::set<std::string> posters;
    for (const auto& r : jellyfin_.requests()) {
      if (r.path.ends_with("/Images/Primary")) posters.insert(r.path);
    }
    return posters.size() == std::size(kFilms);
  }, 20s)) << run.out();
  // The dashboard is on the screen, not a black window.
  ASSERT_TRUE(wait_until([&] { return screenshot(window->id, "e2e-dashboard.png") > 0.02; }, 20s, 100ms));
  ASSERT_EQ(run_bounded("xdotool key --window " + std::to_string(window->id) +
                        " --delay 150 Escape Up Up Right Right Right Return").first,
            0);
  ASSERT_TRUE(wait_until([&] { return !stream_requests(2).empty(); }, 20s)) << run.out();
  ASSERT_TRUE(wait_until([&] { return playing_title() == "Charlie"; }, 20s)) << run.out();
  EXPECT_TRUE(broker_says("title", "Charlie")) << run.out();
  EXPECT_TRUE(stream_requests(0).empty() && stream_requests(1).empty());
  // Only the kind of token today's servers read, in the header and not in the URL.
  const auto charlie = stream_requests(2);
  EXPECT_EQ(charlie.front().header("Authorization"), R"(MediaBrowser Token="tok")") << charlie.front().target;
  EXPECT_FALSE(charlie.front().query_param("ApiKey")) << charlie.front().target;
  EXPECT_FALSE(charlie.front().query_param("api_key")) << charlie.front().target;

  // --- Pause from JSON-RPC (TCP), resume from the EventServer (kodi-send) ---
  ha_.clear();
  EXPECT_TRUE(tcp_call("Player.PlayPause", {{"playerid", 1}}).contains("result"));
  ASSERT_TRUE(broker_says("playback_state", "paused")) << run.out();
  ha_.clear();
  auto [sent, said] = run_bounded("kodi-send --host=127.0.0.1 --port=9777 --action=PlayPause 2>&1");
  ASSERT_EQ(sent, 0) << said;
  ASSERT_TRUE(broker_says("playback_state", "playing")) << run.out();
  // The video fills the window.
  EXPECT_GT(screenshot(window->id, "e2e-playback.png"), 0.2);

  // --- Volume from Home Assistant's side of the broker ---
  ASSERT_TRUE(ha_.publish(kTopics + "command", "volume:35"));
  EXPECT_TRUE(wait_until([&] {
    return tcp_call("Application.GetProperties", {{"properties", {"volume"}}})["result"]["volume"] == 35;
  }, 10s)) << run.out();
  // The whole state as Home Assistant reads it.
  EXPECT_EQ(broker_state()["state"], "playing");
  EXPECT_EQ(broker_state()["title"], "Charlie");

  // --- List the films over HTTP, start another by its movieid ---
  Json movies = http_call("VideoLibrary.GetMovies", {{"properties", {"title"}}})["result"]["movies"];
  ASSERT_TRUE(movies.is_array()) << movies;
  ASSERT_EQ(movies.size(), std::size(kFilms)) << movies;
  std::optional<int> alpha;
  for (const Json& m : movies) {
    if (m.value("label", "") == "Alpha") alpha = m.value("movieid", -1);
  }
  ASSERT_TRUE(alpha) << movies;
  EXPECT_EQ(http_call("Player.Open", {{"item", {{"movieid", *alpha}}}})["result"], "OK");
  ASSERT_TRUE(wait_until([&] { return !stream_requests(0).empty(); }, 20s)) << run.out();
  ASSERT_TRUE(wait_until([&] { return playing_title() == "Alpha"; }, 20s)) << run.out();
  EXPECT_EQ(stream_requests(0).front().header("Authorization"), R"(MediaBrowser Token="tok")");

  // --- A Kodi remote's Stop button (python kodi.xbmcclient) reaches the interface ---
  ha_.clear();
  auto [greeted, ack] = run_bounded("/usr/bin/python3 " + kSource + "/tests/e2e/stop_button.py 9777 2>&1");
  ASSERT_EQ(greeted, 0) << ack;
  EXPECT_EQ(ack, "ack\n");
  ASSERT_TRUE(broker_says("playback_state", "stopped")) << run.out();

  // --- Close the window: an orderly end, and nothing of the program is left ---
  ha_.clear();
  ASSERT_TRUE(close_x11_window(window->id));
  EXPECT_EQ(run.wait(30s), std::optional<int>(0)) << run.out() << run.err();
  EXPECT_EQ(run.err().find("ERROR"), std::string::npos) << run.err();
  ASSERT_TRUE(broker_says("availability", "offline")) << broker_.log();
  EXPECT_EQ(ha_.payloads(kTopics + "availability").back(), "offline");

  const std::string out = run.out();
  const std::string published = "Published Zeroconf services for Yatse discovery: '";
  const auto from = out.find(published) + published.size();
  const std::string service = out.substr(from, out.find('\'', from) - from);
  auto children = announcers();
  ASSERT_EQ(children.size(), 2u);
  std::set<std::vector<std::string>> argvs;
  for (const auto& [pid, args] : children) {
    argvs.insert(args);
    EXPECT_TRUE(fs::exists(announcer_.string() + ".term." + std::to_string(pid))) << "announcer " << pid << " not stopped";
  }
  EXPECT_EQ(argvs, (std::set<std::vector<std::string>>{{"-s", service, "_xbmc-jsonrpc-h._tcp", std::to_string(http_port_)},
                                                        {"-s", service, "_xbmc-events._udp", "9777"}}));
  EXPECT_TRUE(wait_until([&] { return processes_with("CORVELLA_E2E_RUN=" + run_id).empty(); }, 5s));
  // The media server's password never shows in the log.
  EXPECT_EQ(out.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace corvella::test
