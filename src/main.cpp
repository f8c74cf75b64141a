// Corvella: a full-screen media front-end for a home-theatre PC.
#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "core/http_client.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/runtime.hpp"
#include "main/startup.hpp"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  corvella::raise_open_file_limit();
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::optional<corvella::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    std::string line = std::string("Failed building the Runtime: ") + e.what() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 101;
  }

  corvella::Status result = corvella::ok_status();
  try {
    result = corvella::run_startup(*runtime);
  } catch (const std::system_error& e) {
    // A thread of start-up (the player's event thread) that the system refuses.
    result = corvella::Error(e.what());
  }
  // Requests still in flight end now, so that nothing waits on a server at exit.
  corvella::HttpClient::shutdown_all();
  runtime->stop();
  if (!result) {
    // Everything logged before the error is on standard output before the error line is on
    // standard error, whatever the two are joined into.
    corvella::log::flush();
    std::string line = "Error: " + result.error().debug() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
  }
  return 0;
}
