#include "main/zeroconf.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace corvella {
namespace {

namespace fs = std::filesystem;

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
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
  std::optional<std::string> saved_;
};

TEST_F(Zeroconf, HostNameSources) {
  ::setenv("HOSTNAME", " box ", 1);
  EXPECT_EQ(zeroconf_host_name(write("h1", "livingroom\n")), "livingroom");
  EXPECT_EQ(zeroconf_host_name(write("h2", "")), "");  // an empty file wins over HOSTNAME
  EXPECT_EQ(zeroconf_host_name((dir_ / "missing").string()), " box ");  // HOSTNAME is not trimmed
  EXPECT_EQ(zeroconf_host_name(write("h3", "bad\xFF")), " box ");  // not UTF-8 text
  ::unsetenv("HOSTNAME");
  EXPECT_EQ(zeroconf_host_name((dir_ / "missing").string()), "kiosk");
  EXPECT_EQ(zeroconf_service_name("livingroom"), "Kodi (livingroom)");
}

// A stand-in announcer records its arguments and the descriptors it inherited.
TEST_F(Zeroconf, StartsBothAnnouncementsWithoutLeakingDescriptors) {
  fs::path log = dir_ / "calls.txt";
  fs::path script = write("announcer", "#!/bin/sh\n"
                                       "fds=$(ls /proc/$$/fd | sort -n | tr '\\n' ' ')\n"
                                       "echo \"$1|$2|$3|$4|$fds\" >> '" + log.string() + "'\n"
                                       "echo noise; echo noise >&2\n");
  fs::permissions(script, fs::perms::owner_all);
  fs::path hostname = write("hostname", "den\n");

  // A descriptor that must not reach the children.
  // A descriptor number no shell uses for itself.
  int opened = ::open("/dev/null", O_RDONLY);
  int leaked = ::fcntl(opened, F_DUPFD, 200);
  ::close(opened);
  ASSERT_GE(leaked, 200);

  Runtime rt(1, 1);
  block_on(rt.executor(), publish_zeroconf_services(8081, script.string(), hostname.string()));
  ::close(leaked);

  std::string calls;
  for (int i = 0; i < 1000; ++i) {  // at most 10 s, even on a loaded machine
    calls = slurp(log);
    if (std::count(calls.begin(), calls.end(), '\n') >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(calls.find("-s|Kodi (den)|_xbmc-jsonrpc-h._tcp|8081|"), std::string::npos) << calls;
  EXPECT_NE(calls.find("-s|Kodi (den)|_xbmc-events._udp|9777|"), std::string::npos) << calls;
  // Only 0, 1, 2 and the descriptor ls itself opens.
  EXPECT_EQ(calls.find(" " + std::to_string(leaked) + " "), std::string::npos) << calls;
}

TEST_F(Zeroconf, MissingAnnouncerIsIgnored) {
  Runtime rt(1, 1);
  block_on(rt.executor(), publish_zeroconf_services(8080, (dir_ / "no-such-program").string(),
                                                    write("hostname", "x").string()));
  SUCCEED();
}

}  // namespace
}  // namespace corvella
