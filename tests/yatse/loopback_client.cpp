#include "loopback_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace corvella::test {

namespace {
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}
}  // namespace

// With connect_now false the socket exists unconnected, so options such as the receive buffer size
// can be set before connect().
LoopbackClient::LoopbackClient(std::uint16_t port, bool connect_now) : port_(port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect_now) connect();
}

bool LoopbackClient::connect() {
  if (fd_ < 0 || connected_) return connected_;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  return connected_;
}

LoopbackClient::~LoopbackClient() {
  if (fd_ >= 0) ::close(fd_);
}

void LoopbackClient::set_receive_buffer(int bytes) {
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// MSG_DONTWAIT ends the loop once the kernel takes no more, so the result can be less than
// bytes.size().
std::size_t LoopbackClient::send_some(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

bool LoopbackClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void LoopbackClient::shutdown_send() { ::shutdown(fd_, SHUT_WR); }

void LoopbackClient::reset() {
  if (fd_ < 0) return;
  // Lingering for zero seconds makes close() drop unsent data and send RST instead of FIN.
  linger abort_on_close{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  ::close(fd_);
  // Keeps the destructor from closing the descriptor again, and makes a later connect() return
  // false.
  fd_ = -1;
  connected_ = false;
}

// False means timeout or end of stream; callers tell them apart by eof_. A receive error, such as
// a peer reset, also sets eof_.
bool LoopbackClient::fill(std::chrono::steady_clock::time_point deadline) {
  if (eof_) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Strips only the '\n', so a preceding '\r' stays in the line. On failure a partial line remains
// buffered.
std::optional<std::string> LoopbackClient::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

bool LoopbackClient::wait_closed(std::chrono::milliseconds timeout, std::string* rest) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!eof_) {
    // A false fill() without eof_ is the timeout; bytes received so far then stay in buffer_.
    if (!fill(deadline) && !eof_) return false;
  }
  if (rest) *rest = buffer_;
  buffer_.clear();
  return true;
}

bool LoopbackClient::silent_for(std::chrono::milliseconds time) {
  auto deadline = std::chrono::steady_clock::now() + time;
  bool got = fill(deadline);
  return !got && !eof_ && buffer_.empty();
}

std::optional<std::string> LoopbackClient::HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == lower(std::string(name))) return v;
  }
  return std::nullopt;
}

std::optional<LoopbackClient::HttpResponse> LoopbackClient::read_http(bool head, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  HttpResponse res;
  std::string head_text = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  std::size_t pos = head_text.find("\r\n");
  res.status_line = head_text.substr(0, pos);
  // In "HTTP/1.1 200 OK" the code starts at index 9, so 12 characters are needed to hold it.
  if (res.status_line.size() >= 12) res.status = static_cast<unsigned>(std::stoul(res.status_line.substr(9, 3)));
  while (pos != std::string::npos) {
    std::size_t next = head_text.find("\r\n", pos + 2);
    std::string line = head_text.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    pos = next;
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    res.headers.emplace_back(lower(line.substr(0, colon)), value);
  }
  // An interim 100 has no body; the next call reads the final response.
  if (res.status == 100) return res;
  std::size_t length = 0;
  if (auto cl = res.header("content-length")) length = std::stoul(*cl);
  // A HEAD response may announce a length, but no body follows, so waiting for one would time out.
  if (head) length = 0;
  while (buffer_.size() < length) {
    if (!fill(deadline)) return std::nullopt;
  }
  res.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return res;
}

}  // namespace corvella::test
