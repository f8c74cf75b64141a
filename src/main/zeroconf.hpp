#pragma once
// The Zeroconf announcement of the HTTP JSON-RPC server and the EventServer, made by two
// avahi-publish-service children that run until the program ends in order.
#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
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
  // How much of what an announcer printed its warning quotes.
  static constexpr std::size_t kOutputKept = 1024;

  // Starts one child unless stop() came first; false when it did not start (logged as a WARN).
  // The child is watched from `watcher`: one that ends before stop() (no Zeroconf daemon, for
  // instance) is reaped and logged as one WARN with its exit status and what it printed. It is
  // not started again.
  static bool start(const std::shared_ptr<ZeroconfAnnouncers>& self, const std::vector<std::string>& argv,
                    const boost::asio::any_io_executor& watcher);
  // Stops (SIGTERM) and reaps every child started so far; later starts do nothing.
  void stop();

 private:
  struct Child {
    pid_t pid;
    std::string program;
    std::string service;
  };
  enum class Reaped { Running, TakenByStop, Ended };

  static awaitable<void> watch(std::shared_ptr<ZeroconfAnnouncers> self, Child child, int output, int exit_fd);
  // Reaps the child when it has ended and stop() has not taken it over; `status` is its wait
  // status then.
  Reaped reap(pid_t pid, int& status);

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
