// The whole program started by a remote the moment it answers: before the window and its video
// output exist, a film opened and sought in (a resume) plays from the place sought.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/json.hpp"
#include "support/fake_http_server.hpp"
#include "support/program_runner.hpp"
#include "support/run_command.hpp"
#include "support/ports.hpp"
#include "support/wait.hpp"
#include "yatse/loopback_client.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// CORVELLA_BINARY_DIR has to be defined by the build as a string literal.
const std::string kProgram = std::string(CORVELLA_BINARY_DIR) + "/corvella";

// Turns a time split into fields into seconds: 0 h, 1 min, 6 s and 500 ms give (0 * 60 + 1) * 60 +
// 6 + 0.5 = 66.5. A missing field makes at() throw.
double seconds_of(const Json& time) {
  return (time.at("hours").get<double>() * 60 + time.at("minutes").get<double>()) * 60 +
         time.at("seconds").get<double>() + time.at("milliseconds").get<double>() / 1000;
}

TEST(ProgramStart, AFilmOpenedAndSoughtBeforeTheWindowExistsPlaysFromThere) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
  // The process id keeps parallel runs apart. The work lies one level down, so removing the parent
  // at the end clears everything.
  const fs::path dir = fs::temp_directory_path() / ("corvella-start-" + std::to_string(::getpid())) / "work";
  fs::create_directories(dir);
  const fs::path clip = dir / "film.mkv";
  ASSERT_TRUE(test::run_program({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                 "testsrc=duration=30:size=160x120:rate=10", "-f", "lavfi", "-i", "sine=duration=30",
                                 "-c:v", "mpeg4", "-c:a", "mp2", "-shortest", clip.string()}));
  test::FakeHttpServer jellyfin;
  jellyfin.on("POST", "/Users/AuthenticateByName",
              test::FakeResponse::json({{"AccessToken", "tok"}, {"User", {{"Id", "u1"}}}}));
  jellyfin.serve_file("/Videos/f/stream", clip, "video/x-matroska");
  // The catch-all answers GET requests that have no reply of their own with an empty item list.
  jellyfin.on("GET", "*", test::FakeResponse::json({{"Items", Json::array()}}));
  const std::uint16_t http_port = test::closed_port();
  const std::uint16_t ws_port = test::closed_port();
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the
  // configuration is complete on disk before the program starts.
  std::ofstream(dir / "config.yaml") << "jellyfin:\n  server_url: " << jellyfin.url()
                                     << "\n  username: u\n  password: p\n"
                                     << "player:\n  fullscreen: false\n"
                                     << "kodi_rpc:\n  enabled: true\n  http_port: " << http_port
                                     << "\n  ws_port: " << ws_port << "\n";
  // Both home variables point into the test's directory, which keeps the settings of the user
  // running the test out of it.
  test::ProgramRun run(kProgram, dir,
                       {{"NO_COLOR", "1"}, {"HOME", (dir / "home").string()}, {"XDG_CONFIG_HOME", (dir / "home").string()}});
  ASSERT_TRUE(run.started());

  // Connect as soon as the port answers.
  std::optional<test::LoopbackClient> tcp;
  // Each try makes a new client. The 2 ms interval matters: a slower poll could let the window
  // come up first, and the wait checked at the end would not happen.
  ASSERT_TRUE(test::wait_until(
      [&] {
        tcp.emplace(ws_port);
        return tcp->connected();
      },
      30s, 2ms))
      << run.out() << run.err();
  int id = 0;
  // Sends one request per line and takes the next line as its answer. A timeout, unreadable JSON
  // or an answer without a result all come back as null.
  auto call = [&](const std::string& method, const Json& params) -> Json {
    tcp->send(dump_json(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", ++id}}) + "\n");
    std::optional<std::string> line = tcp->read_line(10s);
    if (!line) return nullptr;
    std::optional<Json> parsed = parse_json(*line);
    return parsed ? (*parsed)["result"] : Json(nullptr);
  };
  EXPECT_EQ(call("Player.Open", {{"item", {{"file", "jellyfin://movie/f"}}}}), "OK");
  const auto opened = std::chrono::steady_clock::now();
  // The answer is not looked at; whether the seek worked shows in the position polled below.
  call("Player.Seek", {{"playerid", 1}, {"value", {{"time", {{"seconds", 6}}}}}});

  double position = 0;
  ASSERT_TRUE(test::wait_until(
      [&] {
        Json p = call("Player.GetProperties", {{"playerid", 1}, {"properties", {"time", "speed"}}});
        // A null or incomplete answer counts as not yet, so polling goes on.
        if (!p.is_object() || !p.contains("time")) return false;
        position = seconds_of(p["time"]);
        // Speed 1 means playing, and 5.5 leaves room for landing slightly before the 6 s asked
        // for.
        return p["speed"] == 1 && position >= 5.5;
      },
      20s, 50ms))
      << run.out();
  EXPECT_LT(position, 10);
  // Playing from the start would take at least 5.5 s to get to the accepted position, so arriving
  // within 5 s shows a real jump.
  EXPECT_LT(std::chrono::steady_clock::now() - opened, 5s);  // not by playing up to it
  const std::string out = run.out();
  // The open came before the window's video output, and waited for it.
  EXPECT_NE(out.find("Playback waits for the video output"), std::string::npos) << out;
  EXPECT_NE(out.find("libmpv OpenGL render context created successfully!"), std::string::npos) << out;
  // Here npos is the wanted result: no playback error was printed.
  EXPECT_EQ(out.find("MPV playback error"), std::string::npos) << out;

  // The program has to end on SIGTERM by itself before its directory is removed.
  run.signal(SIGTERM);
  EXPECT_TRUE(run.wait(20s)) << run.out();
  tcp.reset();
  fs::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace corvella
