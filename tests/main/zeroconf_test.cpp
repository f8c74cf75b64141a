/*
 * Drives publish_zeroconf_services() against shell scripts that take the place of the real
 * announcer, so the tests need no Zeroconf daemon. Each script appends to a file in the fixture's
 * directory, and the tests read that file along with the captured log to see how the children were
 * started, what they were given and how they ended. Host name lookup is tested separately, through
 * files and the HOSTNAME variable. Children write in their own time, so a test waits for their
 * output before checking it.
 */
#include "main/zeroconf.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/log_capture.hpp"
#include "support/wait.hpp"

namespace corvella {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory and puts HOSTNAME back afterwards, since the environment is
// shared by the whole process. The directory name holds just the process id, so two of these tests
// must not run at once in one process.
class Zeroconf : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvella-zeroconf-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    if (const char* h = std::getenv("HOSTNAME")) saved_ = h;
  }
  void TearDown() override {
    fs::remove_all(dir_);
    if (saved_) {
      ::setenv("HOSTNAME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOSTNAME");
    }
  }
  fs::path write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    // The temporary stream is closed at the end of this statement. A script must not still be open
    // for writing when it is executed, or Linux refuses to start it.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static std::string slurp(const fs::path& p) {
    // A file that does not exist yet reads as "", so callers can poll before a child has written
    // anything.
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
  // Empty when HOSTNAME was not set, which is different from set to "": TearDown then removes the
  // variable.
  std::optional<std::string> saved_;
};

TEST_F(Zeroconf, HostNameSources) {
  ::setenv("HOSTNAME", " box ", 1);
  EXPECT_EQ(zeroconf_host_name(write("h1", "livingroom\n")), "livingroom");
  EXPECT_EQ(zeroconf_host_name(write("h2", "")), "");  // an empty file wins over HOSTNAME
  EXPECT_EQ(zeroconf_host_name((dir_ / "missing").string()), " box ");  // HOSTNAME is not trimmed
  EXPECT_EQ(zeroconf_host_name(write("h3", "bad\xFF")), " box ");  // not UTF-8 text
  ::unsetenv("HOSTNAME");
  // With neither a readable file nor HOSTNAME, the fixed fallback name is used.
  EXPECT_EQ(zeroconf_host_name((dir_ / "missing").string()), "kiosk");
  EXPECT_EQ(zeroconf_service_name("livingroom"), "Kodi (livingroom)");
}

// A stand-in announcer records its arguments, the descriptors it inherited and its end.
TEST_F(Zeroconf, StartsBothAnnouncementsAndStopsThemAtAnOrderlyExit) {
  fs::path log = dir_ / "calls.txt";
  // The trap is installed before the call is recorded, so once a line is in the log, SIGTERM will
  // produce a "stopped" line. The shell runs a trap only after its current command ends, hence the
  // short sleeps in the loop.
  fs::path script = write("announcer", "#!/bin/sh\n"
                                       "trap 'echo \"stopped $4\" >> \"" + log.string() + "\"; exit 0' TERM\n"
                                       "fds=$(ls /proc/$$/fd | sort -n | tr '\\n' ' ')\n"
                                       "echo \"$1|$2|$3|$4|$fds\" >> '" + log.string() + "'\n"
                                       "echo noise; echo noise >&2\n"
                                       "while :; do sleep 0.05; done\n");
  fs::permissions(script, fs::perms::owner_all);
  fs::path hostname = write("hostname", "den\n");

  // A descriptor number no shell uses for itself, which must not reach the children.
  int opened = ::open("/dev/null", O_RDONLY);
  // F_DUPFD returns the lowest free number from 200 up and leaves close-on-exec off, so the
  // descriptor would survive exec unless the launching code deals with it. It stays open until
  // publishing has returned.
  int leaked = ::fcntl(opened, F_DUPFD, 200);
  ::close(opened);
  ASSERT_GE(leaked, 200);

  test::LogCapture capture("corvella", test::kKeepLevel);
  auto announcers = std::make_shared<ZeroconfAnnouncers>();
  Runtime rt(1, 1);
  block_on(rt.executor(), publish_zeroconf_services(8081, announcers, script.string(), hostname.string()));
  ::close(leaked);
  EXPECT_TRUE(capture.has_line("Published Zeroconf services for Yatse discovery: 'Kodi (den)'"));

  // Counts newlines, so a half-written line is not taken for a finished call.
  auto lines = [&] {
    std::string calls = slurp(log);
    return std::count(calls.begin(), calls.end(), '\n');
  };
  ASSERT_TRUE(test::wait_until([&] { return lines() >= 2; })) << slurp(log);
  std::string calls = slurp(log);
  EXPECT_NE(calls.find("-s|Kodi (den)|_xbmc-jsonrpc-h._tcp|8081|"), std::string::npos) << calls;
  // Only 8081 was passed in; the events service is announced on its own port, 9777.
  EXPECT_NE(calls.find("-s|Kodi (den)|_xbmc-events._udp|9777|"), std::string::npos) << calls;
  // Only 0, 1, 2 and the descriptor ls itself opens.
  EXPECT_EQ(calls.find(" " + std::to_string(leaked) + " "), std::string::npos) << calls;

  // Both children got SIGTERM and are reaped when stop() returns; no child is left.
  announcers->stop();
  calls = slurp(log);
  EXPECT_NE(calls.find("stopped 8081"), std::string::npos) << calls;
  EXPECT_NE(calls.find("stopped 9777"), std::string::npos) << calls;
  EXPECT_EQ(capture.count_prefix("Zeroconf announcement"), 0u);  // an orderly stop is no failure
  // WNOHANG would give 0 for a child still running and a process id for one not yet reaped; -1
  // with ECHILD means there are no children.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // Announcing after the exit began starts nothing.
  block_on(rt.executor(), publish_zeroconf_services(8081, announcers, script.string(), hostname.string()));
  EXPECT_EQ(capture.count_prefix("Published Zeroconf services"), 1u);
}

// Without a Zeroconf daemon avahi-publish-service ends at once. A stand-in does so in two ways:
// with an error message and status 1, and with a lot of output and a signal.
TEST_F(Zeroconf, AnAnnouncerThatEndsIsReapedAndLoggedOnce) {
  fs::path log = dir_ / "calls.txt";
  // The port picks the ending: the HTTP service gets 8080 and exits with status 1, while the
  // events service gets 9777, prints 5000 bytes and kills its own shell.
  fs::path script = write("announcer", "#!/bin/sh\n"
                                       "echo \"$3\" >> '" + log.string() + "'\n"
                                       "if [ \"$4\" = 8080 ]; then\n"
                                       "  echo 'Failed to create client object: Daemon not running' >&2; exit 1\n"
                                       "fi\n"
                                       "head -c 5000 /dev/zero | tr '\\0' x; kill -KILL $$\n");
  fs::permissions(script, fs::perms::owner_all);
  test::LogCapture capture("corvella", test::kKeepLevel);
  auto announcers = std::make_shared<ZeroconfAnnouncers>();
  Runtime rt(1, 1);
  block_on(rt.executor(), publish_zeroconf_services(8080, announcers, script.string(), write("hostname", "den").string()));

  const std::string http = "Zeroconf announcement of _xbmc-jsonrpc-h._tcp ended: " + script.string() +
                           " exited with status 1, printing 'Failed to create client object: Daemon not running'; "
                           "Kodi remotes will not find this service on the network";
  // Of the 5000 bytes printed, the message quotes the first 1024 and counts the rest: 5000 - 1024
  // = 3976.
  const std::string events = "Zeroconf announcement of _xbmc-events._udp ended: " + script.string() +
                             " was ended by signal 9 (SIGKILL), printing '" + std::string(1024, 'x') +
                             "... (3976 more bytes)'; Kodi remotes will not find this service on the network";
  ASSERT_TRUE(test::wait_until([&] { return capture.count_prefix("Zeroconf announcement") == 2; })) << capture.text();
  EXPECT_TRUE(capture.has_line(http)) << capture.text();
  EXPECT_TRUE(capture.has_line(events)) << capture.text().substr(0, 2000);
  // Reaped, and not started again.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Leaves time for a restarted child to add another line to the calls file, which the size check
  // below would notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // One start each, in whichever order the two children wrote.
  const std::string calls = slurp(log);
  EXPECT_EQ(calls.size(), std::string("_xbmc-jsonrpc-h._tcp\n_xbmc-events._udp\n").size()) << calls;
  EXPECT_NE(calls.find("_xbmc-jsonrpc-h._tcp\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("_xbmc-events._udp\n"), std::string::npos) << calls;
  announcers->stop();
  EXPECT_EQ(capture.count_prefix("Zeroconf announcement"), 2u);
}

TEST_F(Zeroconf, AnAnnouncerThatCannotStartIsAWarning) {
  test::LogCapture capture("corvella", test::kKeepLevel);
  Runtime rt(1, 1);
  std::string missing = (dir_ / "no-such-program").string();
  block_on(rt.executor(), publish_zeroconf_services(8080, std::make_shared<ZeroconfAnnouncers>(), missing,
                                                    write("hostname", "x").string()));
  // Compares the whole capture, so an extra line, such as one claiming the services were
  // published, fails the test too. One failed start does not prevent the attempt at the second.
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{
                "Could not start " + missing + " for _xbmc-jsonrpc-h._tcp: No such file or directory",
                "Could not start " + missing + " for _xbmc-events._udp: No such file or directory"}));
}

}  // namespace
}  // namespace corvella
