/*
 * Announces two services on the local network by running one child process for each. The coroutine
 * picks a host name, builds the service name from it and asks the shared ZeroconfAnnouncers to
 * start both children. That object keeps their process ids under a mutex, because stop() may come
 * while the announcing task is still starting them.
 */
#include "main/zeroconf.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/unicode.hpp"

namespace corvella {


std::string zeroconf_host_name(const std::string& hostname_file) {
  // The fallbacks serve only an unreadable or non-UTF-8 file; a blank one gives an empty name.
  if (auto text = read_file(hostname_file); text && unicode::is_valid_utf8(*text)) {
    return std::string(unicode::trim(*text));
  }
  if (const char* env = std::getenv("HOSTNAME"); env && unicode::is_valid_utf8(env)) return env;
  return "kiosk";
}

std::string zeroconf_service_name(const std::string& host) { return "Kodi (" + host + ")"; }

bool ZeroconfAnnouncers::start(const std::vector<std::string>& argv) {
  std::lock_guard lock(mutex_);
  // The lock is held through the spawn, so stop() either finds the new child in the list or has
  // already set the flag tested here.
  if (stopped_) return false;
  Result<pid_t> child = spawn_child_process(argv);
  if (!child) {
    // Needs at least four arguments: index 3 is the service type.
    log::get("corvella")->warn("Could not start {} for {}: {}", log::escape(argv.front()), argv.at(3),
                               child.error().message);
    return false;
  }
  children_.push_back(*child);
  return true;
}

void ZeroconfAnnouncers::stop() {
  std::vector<pid_t> children;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Taking the list out lets the children be stopped without holding the mutex, and a second
    // stop() finds nothing to do.
    children.swap(children_);
  }
  for (pid_t pid : children) stop_child_process(pid);
}

awaitable<void> publish_zeroconf_services(std::uint16_t http_port, std::shared_ptr<ZeroconfAnnouncers> announcers,
                                          std::string program, std::string hostname_file) {
  std::string name = zeroconf_service_name(zeroconf_host_name(hostname_file));
  bool http = announcers->start({program, "-s", name, "_xbmc-jsonrpc-h._tcp", std::to_string(http_port)});
  // The port that start-up gives to KodiEventServer; both must change together.
  bool events = announcers->start({program, "-s", name, "_xbmc-events._udp", "9777"});
  if (http || events) log::get("corvella")->info("Published Zeroconf services for Yatse discovery: '{}'", name);
  co_return;
}

}  // namespace corvella
