#pragma once
// The Zeroconf announcement of the HTTP JSON-RPC server and the EventServer, made by two
// avahi-publish-service children that run until the program ends in order.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime.hpp"

namespace corvella {

// The host name: /etc/hostname trimmed of white space when it reads as UTF-8 text, else HOSTNAME
// as it is (when valid UTF-8), else "kiosk".
std::string zeroconf_host_name(const std::string& hostname_file = "/etc/hostname");

// "Kodi ({host})"
std::string zeroconf_service_name(const std::string& host);

// The announcer children of one run, shared between the announcing task and start-up, which
// stops them when the program ends in order.
class ZeroconfAnnouncers {
 public:
  // Starts one child unless stop() came first; false when it did not start (logged as a WARN).
  bool start(const std::vector<std::string>& argv);
  // Stops (SIGTERM) and reaps every child started so far; later starts do nothing.
  void stop();

 private:
  std::mutex mutex_;
  std::vector<pid_t> children_;
  bool stopped_ = false;
};

// Starts both announcements and logs the service name when at least one child runs.
// `program` is the announcer to run.
awaitable<void> publish_zeroconf_services(std::uint16_t http_port, std::shared_ptr<ZeroconfAnnouncers> announcers,
                                          std::string program = "avahi-publish-service",
                                          std::string hostname_file = "/etc/hostname");

}  // namespace corvella
