#pragma once
// The Zeroconf announcement of the HTTP JSON-RPC server and the EventServer, made by two
// avahi-publish-service children that outlive the program.
#include <cstdint>
#include <string>

#include "core/runtime.hpp"

namespace corvella {

// The host name: /etc/hostname trimmed of white space when it reads as UTF-8 text, else HOSTNAME
// as it is (when valid UTF-8), else "kiosk".
std::string zeroconf_host_name(const std::string& hostname_file = "/etc/hostname");

// "Kodi ({host})"
std::string zeroconf_service_name(const std::string& host);

// Starts both announcements and logs the service name. `program` is the announcer to run.
awaitable<void> publish_zeroconf_services(std::uint16_t http_port, std::string program = "avahi-publish-service",
                                          std::string hostname_file = "/etc/hostname");

}  // namespace corvella
