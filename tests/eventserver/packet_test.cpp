/*
 * Checks the decoding of raw event datagrams and the bytes of the ping reply. The header tests
 * build packets with make_packet and run them through read_datagram, which yields the header
 * fields and a view of the payload. The payload tests hand such views straight to the readers for
 * device names, buttons and actions, with truncated, unterminated and badly encoded input among
 * the cases.
 */
#include "eventserver/packet.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace corvella::eventserver {
namespace {

using testing::button_payload;
using testing::ByteVector;
using testing::bytes_of;
using testing::make_packet;
using testing::PacketSpec;

// The result does not own the bytes, so the vector must outlive it. A temporary vector works only
// within the same full expression, as in read_device_name(view(bytes_of("NoNul"))).
Bytes view(const ByteVector& v) { return Bytes(v.data(), v.size()); }

TEST(PacketHeader, SignatureAndLength) {
  ByteVector ok = make_packet({.type = kPing});
  EXPECT_TRUE(read_datagram(view(ok)));
  // One byte short of the 32-byte header.
  ByteVector short_one(ok.begin(), ok.begin() + 31);
  EXPECT_FALSE(read_datagram(view(short_one)));
  EXPECT_FALSE(read_datagram(Bytes{}));
  for (std::size_t i = 0; i < 4; ++i) {
    // A fresh copy in each round leaves exactly one signature byte wrong, so a check that skips a
    // position is caught. The lower-case variant shows that the comparison is case-sensitive.
    ByteVector bad = ok;
    bad[i] = static_cast<std::uint8_t>(std::tolower(bad[i]));
    EXPECT_FALSE(read_datagram(view(bad))) << "byte " << i;
    bad[i] = 0;
    EXPECT_FALSE(read_datagram(view(bad))) << "byte " << i;
  }
}

TEST(PacketHeader, FieldsAreBigEndian) {
  // The values are lopsided so that a swapped byte order shows: type 0x0100 read the wrong way
  // round would be 0x0001.
  ByteVector d = make_packet({.type = 0x0100, .payload = bytes_of("abc"), .token = 0xDEADBEEF, .major = 7, .minor = 9});
  auto r = read_datagram(view(d));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header.major, 7);
  EXPECT_EQ(r->header.minor, 9);
  EXPECT_EQ(r->header.type, 0x0100);
  EXPECT_EQ(r->header.payload_size, 3);
  EXPECT_EQ(r->header.token, 0xDEADBEEFu);
  EXPECT_EQ(r->header.token_bytes, (std::array<std::uint8_t, 4>{0xDE, 0xAD, 0xBE, 0xEF}));
}

// The payload is what arrived after the header, cut to the size field: a lying size field
// never reaches past the datagram.
TEST(PacketHeader, PayloadIsClampedToWhatArrived) {
  struct Case {
    std::size_t arrived;
    std::uint16_t size_field;
    std::size_t expected;
  };
  // The expected length is the smaller of the bytes that arrived and the size field: 10 bytes with
  // size 4 give 4, and 10 bytes with size 0xFFFF give 10.
  for (Case c : {Case{10, 10, 10}, Case{10, 4, 4}, Case{10, 0, 0}, Case{10, 0xFFFF, 10}, Case{0, 0xFFFF, 0},
                 Case{2016, 2016, 2016}, Case{2016, 3000, 2016}}) {
    ByteVector d = make_packet({.type = kAction, .payload = ByteVector(c.arrived, 'x'), .size_field = c.size_field});
    auto r = read_datagram(view(d));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->payload.size(), c.expected) << c.arrived << "/" << c.size_field;
    // The header keeps the size as it was sent, so code that walks the data must use
    // payload.size() instead.
    EXPECT_EQ(r->header.payload_size, c.size_field);
    if (!r->payload.empty()) {
      // The payload points into the datagram's own buffer, so it is valid only as long as that
      // buffer is.
      EXPECT_EQ(r->payload.data(), d.data() + 32);
    }
  }
}

TEST(PacketPayload, DeviceName) {
  // The name ends at the first NUL, and the icon type and image bytes behind it must not leak into
  // it.
  ByteVector with_icon = bytes_of("Phone");
  with_icon.push_back(0);
  with_icon.push_back(2);
  with_icon.insert(with_icon.end(), {0x89, 'P', 'N', 'G', 0});
  EXPECT_EQ(read_device_name(view(with_icon)), "Phone");
  EXPECT_EQ(read_device_name(Bytes{}), "");
  EXPECT_EQ(read_device_name(view(bytes_of("NoNul"))), "NoNul");
  // An invalid UTF-8 byte becomes U+FFFD. The literal is split before "B" because the hex escape
  // would otherwise take the letter as another digit.
  EXPECT_EQ(read_device_name(view(ByteVector{'A', 0xFF, 'B'})), "A\xEF\xBF\xBD" "B");
}

TEST(PacketPayload, Buttons) {
  struct Case {
    ByteVector payload;
    bool parsed;
    std::uint16_t code, flags;
    std::string map, name;
  };
  // The shortest payload that parses: F0 21 is the code 0xF021 and 00 02 the flags, with both
  // strings absent. The five-byte case below must be refused.
  ByteVector six{0xF0, 0x21, 0x00, 0x02, 0x00, 0x00};
  ByteVector map_only = six;
  map_only.insert(map_only.end(), {'K', 'B', 'U', 'p'});
  ByteVector unterminated_name = six;
  unterminated_name.insert(unterminated_name.end(), {'K', 'B', 0, 'L', 'E', 'F', 'T'});
  // Bytes after the second string are ignored. In all these cases the map name keeps its case
  // while the button name is lower-cased.
  ByteVector trailing = button_payload(0, 0x3B, "KB", "Up");
  trailing.insert(trailing.end(), {'j', 'u', 'n', 'k', 0});
  const Case cases[] = {
      {button_payload(0, 0x3B, "KB", "Up"), true, 0, 0x3B, "KB", "up"},
      {six, true, 0xF021, 0x0002, "", ""},
      {map_only, true, 0xF021, 0x0002, "KBUp", ""},
      {unterminated_name, true, 0xF021, 0x0002, "KB", "left"},
      {trailing, true, 0, 0x3B, "KB", "up"},
      {button_payload(13, 0, "R1", "\xC3\x89NTER"), true, 13, 0, "R1", "\xC3\xA9nter"},
      {button_payload(0, 0, "K\xFF", "bac\xE2\x84\xAA"), true, 0, 0, "K\xEF\xBF\xBD", "back"},  // KELVIN SIGN
      {ByteVector{0xF0, 0x21, 0, 2, 0}, false, 0, 0, "", ""},
      {ByteVector{}, false, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    auto b = read_button(view(c.payload));
    ASSERT_EQ(b.has_value(), c.parsed) << c.payload.size();
    if (!b) continue;
    EXPECT_EQ(b->code, c.code);
    EXPECT_EQ(b->flags, c.flags);
    EXPECT_EQ(b->map_name, c.map);
    EXPECT_EQ(b->button_name, c.name);
  }
}

// The cases fit one rule: bit 0x04 is set and bit 0x02 is clear. 0x0024 passes because bit 0x20
// does not matter, while 0x0006 has both bits and is no release.
TEST(PacketPayload, KeyReleaseFilter) {
  EXPECT_TRUE(is_key_release(0x0004));
  EXPECT_TRUE(is_key_release(0x0024));
  EXPECT_FALSE(is_key_release(0x0006));
  EXPECT_FALSE(is_key_release(0x0000));
  EXPECT_FALSE(is_key_release(0x0002));
  EXPECT_FALSE(is_key_release(0x003B));
}

TEST(PacketPayload, Actions) {
  struct Case {
    ByteVector payload;
    std::optional<std::string> text;
  };
  auto raw = [](std::string_view s) { return bytes_of(s); };
  // NULs are stripped from both ends first and white space after that, once each. A NUL followed
  // by spaces is therefore not at the end when NULs are stripped, and it survives. A type byte and
  // a single NUL give an empty text, but a type byte alone gives no action. The explicit lengths
  // keep the literals from ending at their first NUL.
  const Case cases[] = {
      {raw(std::string_view("\x02  PlayPause\0\0", 14)), "PlayPause"},
      {raw(std::string_view("\x02PlayPause\0  ", 13)), std::string("PlayPause\0", 10)},  // NUL stays
      {raw(std::string_view("\x01\0\0 \xC2\xA0Left\xE2\x80\x83\0", 14)), "Left"},
      {raw("\x02" "A\xFF"), "A\xEF\xBF\xBD"},
      {raw("\x02" "x"), "x"},
      {raw(std::string_view("\x02\0", 2)), ""},
      {raw("\x02"), std::nullopt},
      {ByteVector{}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto a = read_action(view(c.payload));
    ASSERT_EQ(a.has_value(), c.text.has_value()) << c.payload.size();
    if (a) {
      EXPECT_EQ(a->text, *c.text);
      EXPECT_EQ(a->type, c.payload[0]);
    }
  }
}

TEST(PacketReply, PingAckBytes) {
  auto r = make_ping_ack({0x01, 0x02, 0x03, 0xFF});
  // The client's token is echoed unchanged at offsets 18 to 21, and the reply is a bare 32-byte
  // header.
  const std::array<std::uint8_t, 32> expected{'X', 'B', 'M', 'C', 2, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 1,
                                              0, 0, 1, 2, 3, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace corvella::eventserver
