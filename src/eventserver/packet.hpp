#pragma once
// Reading Kodi EventServer datagrams: the 32-byte big-endian header, the payloads of the packet
// types the listener understands, and the PING-ACK reply. Every reader takes the bytes that
// arrived and never looks past their end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corvella::eventserver {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kReceiveBufferSize = 2048;

enum PacketType : std::uint16_t {
  kHelo = 0x0001,
  kBye = 0x0002,
  kButton = 0x0003,
  kPing = 0x0005,
  kAction = 0x000A,
};

struct PacketHeader {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint16_t type = 0;
  std::uint16_t payload_size = 0;  // the field as received
  std::uint32_t token = 0;
  std::array<std::uint8_t, 4> token_bytes{};
};

struct Datagram {
  PacketHeader header;
  Bytes payload;  // inside the received bytes: up to min(length, 32 + payload_size)
};

// The header and the payload, or nothing when fewer than 32 bytes arrived or the signature is
// not "XBMC".
std::optional<Datagram> read_datagram(Bytes bytes);

// HELO and PING: the payload up to its first 0 byte, invalid UTF-8 replaced.
std::string read_device_name(Bytes payload);

struct ButtonPacket {
  std::uint16_t code = 0;
  std::uint16_t flags = 0;
  std::string map_name;     // as received
  std::string button_name;  // lower-cased
};

// Nothing when the payload is shorter than the 6 fixed bytes.
std::optional<ButtonPacket> read_button(Bytes payload);

// A key release: the key-up flag set and the key-down flag clear.
constexpr bool is_key_release(std::uint16_t flags) { return (flags & 0x0006) == 0x0004; }

struct ActionPacket {
  std::uint8_t type = 0;
  std::string text;  // 0 characters, then white space, stripped at both ends
};

// Nothing when the payload is shorter than 2 bytes.
std::optional<ActionPacket> read_action(Bytes payload);

// The 32-byte reply to HELO and PING, carrying the request's token bytes.
std::array<std::uint8_t, kHeaderSize> make_ping_ack(const std::array<std::uint8_t, 4>& token_bytes);

}  // namespace corvella::eventserver
