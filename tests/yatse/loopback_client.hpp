#pragma once
// A blocking loopback client for the transport tests: raw bytes in, lines or HTTP responses out,
// every read bounded by a time limit.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvella::test {

class LoopbackClient {
 public:
  // Connects to 127.0.0.1:port at once, or only makes the socket (connect() later);
  // `connected()` tells whether it worked.
  explicit LoopbackClient(std::uint16_t port, bool connect_now = true);
  bool connect();
  ~LoopbackClient();
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return connected_; }
  // A small receive buffer (set before connect()) lets a client that does not read stall the
  // server's writes quickly.
  void set_receive_buffer(int bytes);
  bool send(std::string_view bytes);
  // Sends what the socket takes without waiting; the number of bytes sent.
  std::size_t send_some(std::string_view bytes);
  // Half-closes the sending direction.
  void shutdown_send();
  // Closes the connection with a reset (RST) instead of an orderly end, discarding what was not
  // read.
  void reset();

  // The next line without its line feed; nothing on time-out or end of stream.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // True when the peer closes the connection within the time (unread bytes are discarded into
  // `rest`).
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10), std::string* rest = nullptr);
  // True when nothing arrives within the time (and the connection stays open).
  bool silent_for(std::chrono::milliseconds time);

  struct HttpResponse {
    unsigned status = 0;
    std::string status_line;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
  };
  // Reads one response (its body framed by Content-Length; none for a HEAD).
  std::optional<HttpResponse> read_http(bool head = false, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  // Reads more bytes into buffer_; false on time-out, end of stream or error.
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::uint16_t port_ = 0;
  bool connected_ = false;
  std::string buffer_;
  bool eof_ = false;
};

}  // namespace corvella::test
