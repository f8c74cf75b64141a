/*
 * Parses EventServer datagrams into small structs and builds the fixed reply. read_datagram checks
 * the length and signature and cuts out the payload, which the other readers then take apart. The
 * payload is a view into the caller's buffer and must not outlive it, whereas the texts are copied
 * out as strings of their own.
 */
#include "eventserver/packet.hpp"

#include <algorithm>
#include <string_view>

#include "core/unicode.hpp"

namespace corvella::eventserver {

namespace {

constexpr std::array<std::uint8_t, 4> kSignature{'X', 'B', 'M', 'C'};

// Does no range check: the caller must know that at + 1 is inside the bytes.
std::uint16_t read_u16(Bytes b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t read_u32(Bytes b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

std::string_view as_chars(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The bytes before the first 0 byte (all of them when there is none), and whether one was found.
std::pair<Bytes, bool> up_to_nul(Bytes b) {
  auto nul = std::find(b.begin(), b.end(), std::uint8_t{0});
  return {b.first(static_cast<std::size_t>(nul - b.begin())), nul != b.end()};
}

std::string_view strip_nul(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<Datagram> read_datagram(Bytes bytes) {
  if (bytes.size() < kHeaderSize || !std::equal(kSignature.begin(), kSignature.end(), bytes.begin())) {
    return std::nullopt;
  }
  Datagram d;
  d.header.major = bytes[4];
  d.header.minor = bytes[5];
  d.header.type = read_u16(bytes, 6);
  d.header.payload_size = read_u16(bytes, 16);
  d.header.token = read_u32(bytes, 18);
  std::copy_n(bytes.begin() + 18, 4, d.header.token_bytes.begin());
  // The announced size is not relied on. With 40 bytes received and a size field of 100, end is 40
  // and the payload has 8 bytes; with a size field of 4, end is 36 and the rest is ignored.
  std::size_t end = std::min(bytes.size(), kHeaderSize + d.header.payload_size);
  d.payload = bytes.subspan(kHeaderSize, end - kHeaderSize);
  return d;
}

std::string read_device_name(Bytes payload) { return unicode::lossy_utf8(as_chars(up_to_nul(payload).first)); }

std::optional<ButtonPacket> read_button(Bytes payload) {
  if (payload.size() < 6) return std::nullopt;
  ButtonPacket b;
  b.code = read_u16(payload, 0);
  b.flags = read_u16(payload, 2);
  Bytes names = payload.subspan(6);
  auto [map, has_nul] = up_to_nul(names);
  b.map_name = unicode::lossy_utf8(as_chars(map));
  // Without a 0 byte after the map name there is no button name. It stays empty, and only the code
  // can then identify the button.
  if (has_nul) {
    auto button = up_to_nul(names.subspan(map.size() + 1)).first;
    b.button_name = unicode::to_lower(unicode::lossy_utf8(as_chars(button)));
  }
  return b;
}

std::optional<ActionPacket> read_action(Bytes payload) {
  if (payload.size() < 2) return std::nullopt;
  ActionPacket a;
  a.type = payload[0];
  std::string decoded = unicode::lossy_utf8(as_chars(payload.subspan(1)));
  // Zero bytes go first, because white space in front of a trailing 0 byte would otherwise not be
  // at the end when trimmed.
  a.text = std::string(unicode::trim(strip_nul(decoded)));
  return a;
}

std::array<std::uint8_t, kHeaderSize> make_ping_ack(const std::array<std::uint8_t, 4>& token_bytes) {
  // Starts as all zeros, so the payload size at bytes 16 and 17 announces an empty payload.
  std::array<std::uint8_t, kHeaderSize> r{};
  std::copy(kSignature.begin(), kSignature.end(), r.begin());
  r[4] = 2;   // major version
  r[5] = 0;   // minor version
  r[7] = kPing;
  r[11] = 1;  // sequence number
  r[15] = 1;  // sequence count
  std::copy(token_bytes.begin(), token_bytes.end(), r.begin() + 18);
  return r;
}

}  // namespace corvella::eventserver
