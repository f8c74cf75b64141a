// The whole program, started as a child process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/program_runner.hpp"
#include "support/x11_window.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProgramRun;

// Starts the built binary as a child process and judges it from outside, by its exit code, its two
// output streams and its X window. The fixture gives each test its own working directory, and a
// configuration has to be written there before the child starts, because the program reads it at
// startup. The window tests find the window, close it and then wait for the exit code; they are
// skipped where no display is set.
const std::string kProgram = std::string(CORVELLA_BINARY_DIR) + "/corvella";

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test name keep tests that run at the same time out of each other's
    // directories. TearDown removes the parent of "work", so nothing of the path is left.
    dir_ = fs::temp_directory_path() /
           ("corvella-program-" + std::to_string(::getpid()) + "-" + info->name()) / "work";
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a child can read it.
  void write_config(const std::string& text) { std::ofstream(dir_ / "config.yaml") << text; }

  fs::path dir_;
};

constexpr const char* kQuietConfig =
    "jellyfin:\n  server_url: http://127.0.0.1:9\n  username: u\n"
    "player:\n  fullscreen: false\n"
    "kodi_rpc:\n  enabled: false\n";

TEST_F(Program, MissingConfigurationIsTheErrorExit) {
  ProgramRun run(kProgram, dir_, {{"NO_COLOR", "1"}});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.wait(30s), 1);
  // The whole text is compared, so a log line that strayed to standard error would fail here.
  // Logging belongs on standard output, which is checked next.
  EXPECT_EQ(run.err(), "Error: \"No config.yaml found in search paths\"\n");
  EXPECT_NE(run.out().find(" INFO corvella: Starting Corvella..."), std::string::npos) << run.out();
  EXPECT_EQ(run.out().find('\x1b'), std::string::npos);
}

// Everything logged before the error exit is written before its line, whatever the two streams
// are joined into. The order was a race that the program lost most of the time: a few runs show it.
TEST_F(Program, ABrokenConfigurationShowsTheStartLineBeforeTheError) {
  write_config("jellyfin: [\n");
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    ProgramRun program(kProgram, dir_, {{"NO_COLOR", "1"}}, ProgramRun::Streams::Merged);
    ASSERT_TRUE(program.started());
    ASSERT_EQ(program.wait(30s), 1) << program.out();
    const std::string text = program.out();
    std::istringstream lines(text);
    std::string first;
    std::string rest;
    std::getline(lines, first);
    std::getline(lines, rest, '\0');
    EXPECT_EQ(first.substr(std::min<std::size_t>(26, first.size())), "Z  INFO corvella: Starting Corvella...") << text;
    EXPECT_EQ(rest.rfind("Error: \"", 0), 0u) << text;  // the error's line, and nothing after it
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << text;
  }
}

TEST_F(Program, NoDisplayIsAGuiRuntimeError) {
  write_config(kQuietConfig);
  ProgramRun run(kProgram, dir_, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.wait(30s), 1);
  // The window back ends may complain first; the error exit is the last line.
  std::string err = run.err();
  // Starting at size - 2 skips the newline that ends the text, so the search finds the one before
  // the last line. With a single line nothing is found, and npos + 1 wraps to 0, which takes the
  // whole text.
  std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
  EXPECT_EQ(last, "Error: \"GUI runtime error: x11,wayland not available\"\n") << err;
  EXPECT_NE(run.out().find("Loaded config from config.yaml"), std::string::npos) << run.out();
  // Colour is on when NO_COLOR is not set.
  EXPECT_NE(run.out().find("\x1b[32m INFO"), std::string::npos) << run.out();
}

TEST_F(Program, OpensTheWindowAndExitsCleanlyWhenItCloses) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
  write_config(kQuietConfig);
  ProgramRun run(kProgram, dir_, {{"NO_COLOR", ""}});
  ASSERT_TRUE(run.started());
  auto window = test::find_x11_window("Corvella", 30s);
  ASSERT_TRUE(window) << run.out() << run.err();
  EXPECT_EQ(window->width, 1280);
  EXPECT_EQ(window->height, 720);
  // Closing the window is what ends the program, so this must succeed before the wait below;
  // otherwise that wait would run to its limit.
  ASSERT_TRUE(test::close_x11_window(window->id));
  EXPECT_EQ(run.wait(30s), 0) << run.out() << run.err();
  // No error exit and no sanitizer report (a sanitizer build may print its statistics).
  EXPECT_EQ(run.err().find("Error"), std::string::npos) << run.err();
  EXPECT_EQ(run.err().find("ERROR"), std::string::npos) << run.err();
  EXPECT_NE(run.out().find("\x1b["), std::string::npos);  // an empty NO_COLOR keeps colour
}

TEST_F(Program, FullScreenByDefault) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (xvfb-run)";
  // The same settings as kQuietConfig but without the player section, so the full-screen default
  // applies.
  write_config("jellyfin:\n  server_url: http://127.0.0.1:9\n  username: u\nkodi_rpc:\n  enabled: false\n");
  ProgramRun run(kProgram, dir_, {});
  auto window = test::find_x11_window("Corvella", 30s);
  ASSERT_TRUE(window) << run.out() << run.err();
  EXPECT_EQ(window->width, 1280);  // the whole 1280x720 test screen
  EXPECT_EQ(window->height, 720);
  ASSERT_TRUE(test::close_x11_window(window->id));
  EXPECT_EQ(run.wait(30s), 0);
}

}  // namespace
}  // namespace corvella
