/*
 * Tests the EventServer's packet handling at two levels. Hand-built datagrams first go straight
 * into the handler. Later ones go over loopback UDP to a listener on a run time, where the receive
 * loop, its replies, its end and its log limits can be seen. Both levels judge a packet by its
 * effects: the reply, the navigation actions in the queue, the commands given to the player and
 * the exact log lines. Directly handled packets can be checked at once, while those sent to the
 * listener are handled on another thread, so those tests wait for a reply, an action or a number
 * of lines first.
 */
#include "eventserver/listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <map>
#include <random>
#include <regex>

#include "support.hpp"

namespace corvella::eventserver {
namespace {

using Nav = RemoteNavAction::Kind;
using testing::action_payload;
using testing::button_payload;
using testing::ByteVector;
using testing::bytes_of;
using testing::make_packet;
using testing::PacketSpec;

using Lines = std::vector<std::string>;
using Reply = std::optional<std::array<std::uint8_t, kHeaderSize>>;

class HandleDatagram : public ::testing::Test {
 protected:
  // Copies nothing: the handler sees exactly the vector's bytes. The peer text is fixed, so it
  // reappears unchanged in the expected log lines.
  Reply handle(const ByteVector& d) {
    return handle_datagram(Bytes(d.data(), d.size()), "192.0.2.7:4000", q.sender(), player.starter());
  }
  Lines lines() const { return log.lines(); }

  testing::NavQueue q;
  testing::CommandRecorder player;
  testing::LogRecorder log;
};

TEST_F(HandleDatagram, HeloAndPingAreAnsweredWithTheirToken) {
  ByteVector helo_payload = bytes_of("Phone");
  // The NUL ends the device name. The five bytes of the name and the six added here make the 11 of
  // paylen in the log, but only 'Phone' is shown as the device.
  helo_payload.insert(helo_payload.end(), {0, 2, 0x89, 'P', 'N', 'G'});
  Reply helo = handle(make_packet({.type = 0x01, .payload = helo_payload, .token = 0x01020304, .major = 3, .minor = 7}));
  Reply ping = handle(make_packet({.type = 0x05, .token = 4000000000u}));
  ASSERT_TRUE(helo && ping);
  // The acknowledgement takes the token as bytes, highest first: 0x01020304, logged as 16909060,
  // comes back as 1, 2, 3, 4, and 4000000000 is EE 6B 28 00. The second one is above the signed
  // 32-bit range, so a signed token would show up here.
  EXPECT_EQ(*helo, make_ping_ack({1, 2, 3, 4}));
  EXPECT_EQ(*ping, make_ping_ack({0xEE, 0x6B, 0x28, 0x00}));
  EXPECT_EQ(lines(), (Lines{
                         "INFO EventServer packet from 192.0.2.7:4000: ver=3.7, type=0x01, paylen=11, token=16909060",
                         "INFO EventServer HELO/PING from 192.0.2.7:4000 (device: 'Phone')",
                         "INFO EventServer packet from 192.0.2.7:4000: ver=2.0, type=0x05, paylen=0, token=4000000000",
                         "INFO EventServer HELO/PING from 192.0.2.7:4000 (device: '')",
                     }));
}

TEST_F(HandleDatagram, ButtonsActionsByeAndOtherTypes) {
  handle(make_packet({.type = 0x02}));
  // The name is lowered before it is logged and matched, so 'Up' is written as 'up'. Six bytes of
  // fixed fields and two names of two letters, each with its NUL, make a paylen of 12.
  handle(make_packet({.type = 0x03, .payload = button_payload(0, 0x3B, "KB", "Up")}));
  // With both names empty the code alone decides, and 0xF021 gives Stop. Two lone NULs after the
  // six fixed bytes make a paylen of 8.
  handle(make_packet({.type = 0x03, .payload = button_payload(0xF021, 0x0006, "", "")}));
  // An unknown name does not discard the button: code 13 still gives Select.
  handle(make_packet({.type = 0x03, .payload = button_payload(13, 0x0000, "R1", "nosuch")}));
  // Flags of 0x0004 alone end the handling after the packet line, with no BUTTON line and no
  // action, while 0x0006 two packets earlier did act.
  handle(make_packet({.type = 0x03, .payload = button_payload(0xF020, 0x0004, "", "")}));  // key release
  // The leading spaces are trimmed before the lookup. PlayPause goes to the player and not into
  // the navigation queue, which is why the two are checked separately below.
  handle(make_packet({.type = 0x0A, .payload = action_payload("  PlayPause")}));
  handle(make_packet({.type = 0x04}));
  handle(make_packet({.type = 0x100, .payload = bytes_of("x")}));
  // Flags of 0 still count as a press, so this is the fourth action in the queue. A button gets no
  // reply, even when it is acted on.
  EXPECT_FALSE(handle(make_packet({.type = 0x03, .payload = button_payload(0, 0, "KB", "up")})).has_value());
  EXPECT_EQ(q.drain(), (std::vector<RemoteNavAction>{RemoteNavAction::of(Nav::Up), RemoteNavAction::of(Nav::Stop),
                                                     RemoteNavAction::of(Nav::Select), RemoteNavAction::of(Nav::Up)}));
  EXPECT_EQ(player.commands(), std::vector<PlayerCommand>{PlayerCommand::PlayPause});
  const std::string from = "INFO EventServer packet from 192.0.2.7:4000: ver=2.0, ";
  EXPECT_EQ(lines(), (Lines{
                         from + "type=0x02, paylen=0, token=0",
                         "INFO EventServer client BYE from 192.0.2.7:4000",
                         from + "type=0x03, paylen=12, token=0",
                         "INFO EventServer BUTTON: code=0x0000, flags=0x003B, map='KB', btn='up'",
                         from + "type=0x03, paylen=8, token=0",
                         "INFO EventServer BUTTON: code=0xF021, flags=0x0006, map='', btn=''",
                         from + "type=0x03, paylen=16, token=0",
                         "INFO EventServer BUTTON: code=0x000D, flags=0x0000, map='R1', btn='nosuch'",
                         from + "type=0x03, paylen=8, token=0",
                         from + "type=0x0A, paylen=13, token=0",
                         "INFO EventServer ACTION: type=2, action='PlayPause'",
                         from + "type=0x04, paylen=0, token=0",
                         "DEBUG EventServer unhandled packet type: 0x04",
                         from + "type=0x100, paylen=1, token=0",
                         "DEBUG EventServer unhandled packet type: 0x100",
                         from + "type=0x03, paylen=12, token=0",
                         "INFO EventServer BUTTON: code=0x0000, flags=0x0000, map='KB', btn='up'",
                     }));
}

// Short and lying datagrams: nothing is read past what arrived; what cannot be parsed is dropped
// after at most the packet line.
TEST_F(HandleDatagram, ShortAndLyingPackets) {
  // The number of log lines tells how far a packet got: 0 means it was refused at the header, 1
  // that only the header was accepted, 2 that its payload was read as well.
  struct Case {
    const char* name;
    ByteVector datagram;
    std::size_t lines;  // log lines expected
  };
  // This packet is 44 bytes long, a header of 32 and a payload of 12. Cut to 31 it lacks a whole
  // header; cut to 39 it keeps the six fixed bytes and the K of the map name, which is enough for
  // a BUTTON line.
  ByteVector full_button = make_packet({.type = 0x03, .payload = button_payload(0, 0x3B, "KB", "up")});
  ByteVector lower_sig = make_packet({.type = 0x05});
  lower_sig[0] = 'x';
  // The payload is bounded by both the size field and the bytes that arrived. A field of 0 hides a
  // complete button, and a field of 60000 still leaves the 12 real bytes to be parsed.
  const Case cases[] = {
      {"31 bytes", ByteVector(full_button.begin(), full_button.begin() + 31), 0},
      {"empty", ByteVector{}, 0},
      {"lower-case signature", lower_sig, 0},
      {"button with payload size 0", make_packet({.type = 0x03, .payload = button_payload(0, 0, "KB", "up"), .size_field = 0}), 1},
      {"button with 5 payload bytes", make_packet({.type = 0x03, .payload = {0, 0, 0, 0, 0}, .size_field = 0xFFFF}), 1},
      {"button cut at the map name", ByteVector(full_button.begin(), full_button.begin() + 39), 2},
      {"button size field past the end", make_packet({.type = 0x03, .payload = button_payload(0, 0, "KB", "up"), .size_field = 60000}), 2},
      {"action with a 1-byte payload", make_packet({.type = 0x0A, .payload = {2}}), 1},
      {"action with size 1 of many", make_packet({.type = 0x0A, .payload = action_payload("up"), .size_field = 1}), 1},
      {"action header only, size 65535", make_packet({.type = 0x0A, .size_field = 0xFFFF}), 1},
      {"helo header only, size 65535", make_packet({.type = 0x01, .size_field = 0xFFFF}), 2},
  };
  for (const Case& c : cases) {
    // Without this the counts of earlier cases would add up. The queue is left alone on purpose of
    // the check after the loop, which covers all cases together.
    log.clear();
    handle(c.datagram);
    EXPECT_EQ(lines().size(), c.lines) << c.name;
  }
  // Only the cut and over-sized buttons carried a name that was read.
  EXPECT_EQ(q.drain().size(), 1u);
}

TEST_F(HandleDatagram, RemoteTextIsEscapedInTheLog) {
  handle(make_packet({.type = 0x01, .payload = bytes_of("Ph\none\r\x1b[2J")}));
  handle(make_packet({.type = 0x03, .payload = button_payload(0, 0x3B, "K\nB", "U\tp")}));
  // The explicit length of 13 keeps the NUL and the two spaces behind it, which a plain C string
  // would lose. It counts the type byte 2, nine letters, the NUL and the spaces; only the spaces
  // are trimmed.
  handle(make_packet({.type = 0x0A, .payload = bytes_of(std::string_view("\x02PlayPause\0  ", 13))}));
  Lines l = lines();
  // Two lines each for the HELO and the button, three for the action. The packet lines are at 0, 2
  // and 4, so the remote's text is looked for in the others.
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[1], "INFO EventServer HELO/PING from 192.0.2.7:4000 (device: 'Ph\\none\\r\\x1b[2J')");
  EXPECT_EQ(l[3], "INFO EventServer BUTTON: code=0x0000, flags=0x003B, map='K\\nB', btn='u\\tp'");
  EXPECT_EQ(l[5], "INFO EventServer ACTION: type=2, action='PlayPause\\x00'");
  // The kept NUL matches nothing.
  EXPECT_EQ(l[6], "INFO EventServer unhandled action: 'PlayPause\\x00' (norm: 'playpause\\x00')");
  EXPECT_TRUE(player.commands().empty());
}

// Random datagrams, many of them with a valid signature and a known type: none may crash or
// read out of bounds (run under AddressSanitizer in CI).
TEST_F(HandleDatagram, BoundedFuzzOfRandomDatagrams) {
  // The fixed seed produces the same datagrams on every run, so a failure can be repeated.
  std::mt19937 rng(20240601);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  const std::uint16_t types[] = {0x01, 0x02, 0x03, 0x05, 0x0A, 0x04, 0x08, 0x00, 0xFFFF};
  for (int i = 0; i < 20000; ++i) {
    // A quarter of the lengths range up to and including the full receive buffer; the others stay
    // below 80, so that many datagrams end inside the 32-byte header or shortly after it.
    std::size_t len = pick(4) == 0 ? pick(kReceiveBufferSize + 1) : pick(80);
    // An exactly sized heap block, so that any read past the end is caught.
    auto d = std::make_unique<std::uint8_t[]>(len == 0 ? 1 : len);
    // About a quarter of the bytes are zero, so that names often end inside the payload; purely
    // random bytes would rarely hold a NUL.
    for (std::size_t j = 0; j < len; ++j) d[j] = static_cast<std::uint8_t>(pick(4) == 0 ? 0 : rng());
    // Writing the signature and the type needs 8 bytes. One in eight of the long enough datagrams
    // keeps its random start, so the refusal of foreign packets is exercised too.
    if (len >= 8 && pick(8) != 0) {
      std::copy_n("XBMC", 4, d.get());
      std::uint16_t t = types[pick(std::size(types))];
      // The type stands in bytes 6 and 7, high byte first: 0x000A becomes 00 0A.
      d[6] = static_cast<std::uint8_t>(t >> 8);
      d[7] = static_cast<std::uint8_t>(t);
    }
    handle_datagram(Bytes(d.get(), len), "192.0.2.7:4000", q.sender(), player.starter());
    // Empties the recorders now and then, so that they do not grow through all 20000 rounds.
    if (i % 1000 == 0) {
      q.drain();
      log.clear();
    }
  }
  SUCCEED();
}

// The argument is the number of errors in a row. The first has no pause, the second has one, and
// from there the pause may grow or stay but not shrink, up to a limit of 1000. The huge count at
// the end checks that growing does not overflow.
TEST(ReceiveRetry, SingleErrorsRetryAtOncePersistentOnesSlowDown) {
  EXPECT_EQ(receive_retry_pause(1).count(), 0);
  EXPECT_GT(receive_retry_pause(2).count(), 0);
  for (unsigned n = 2; n < 100; ++n) {
    EXPECT_GE(receive_retry_pause(n + 1), receive_retry_pause(n));
    EXPECT_LE(receive_retry_pause(n).count(), 1000);
  }
  EXPECT_EQ(receive_retry_pause(1000000).count(), 1000);
}

// --- over loopback UDP ---

class Loopback : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which start_listener returns once it is bound, so no
  // test depends on a fixed number. The client is bound explicitly as well, so that its port is
  // known before it sends anything.
  void SetUp() override {
    auto started = block_on(rt.executor(), start_listener(0, q.sender(), player.starter()));
    ASSERT_TRUE(started) << started.error().message;
    port = *started;
    client.open(udp::v4());
    client.bind(udp::endpoint(asio::ip::address_v4::loopback(), 0));
  }
  void send(const ByteVector& d) {
    client.send_to(asio::buffer(d), udp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  // One reply, or nothing within the time limit.
  std::optional<ByteVector> receive_reply(int limit_ms = 5000) {
    // Splits the limit into seconds and microseconds: 250 ms becomes 0 s and 250000 µs.
    timeval tv{limit_ms / 1000, (limit_ms % 1000) * 1000};
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ByteVector buf(64);
    // Calls recv directly because Asio's blocking receive would go on waiting after the time-out
    // error.
    ssize_t n = ::recv(client.native_handle(), buf.data(), buf.size(), 0);
    // A time-out, like any other error, gives nothing; an empty datagram would give an empty
    // vector instead.
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }
  std::string client_peer() { return "127.0.0.1:" + std::to_string(client.local_endpoint().port()); }

  testing::LogRecorder log;  // before the listener, so that it sees every line
  Runtime rt{2};
  testing::NavQueue q;
  testing::CommandRecorder player;
  std::uint16_t port = 0;
  asio::io_context client_io;
  udp::socket client{client_io};
};

TEST_F(Loopback, ListensAndAnswersPing) {
  EXPECT_EQ(log.lines().front(), "INFO Kodi EventServer listening on UDP 0.0.0.0:" + std::to_string(port));
  send(make_packet({.type = 0x05, .token = 0xA1B2C3D4, .major = 1, .minor = 1}));
  auto reply = receive_reply();
  ASSERT_TRUE(reply);
  auto expected = make_ping_ack({0xA1, 0xB2, 0xC3, 0xD4});
  EXPECT_EQ(*reply, ByteVector(expected.begin(), expected.end()));
  // The listening line, the packet, the HELO/PING and the sent line make four. The reply can
  // arrive before the last one is written, hence the wait.
  ASSERT_TRUE(log.wait_for_lines(4));
  EXPECT_EQ(log.lines()[3], "INFO EventServer sent PING-ACK to " + client_peer());
}

TEST_F(Loopback, EachOfManyRemotesTakingTurnsIsNamedInItsLines) {
  // More remotes than the listener keeps the texts of, twice round, so that texts are replaced.
  constexpr int kRemotes = 11;
  std::vector<std::unique_ptr<udp::socket>> remotes;
  for (int i = 0; i < kRemotes; ++i) {
    remotes.push_back(std::make_unique<udp::socket>(client_io, udp::endpoint(asio::ip::address_v4::loopback(), 0)));
  }
  const auto ping = make_packet({.type = 0x05, .token = 1});
  std::vector<std::string> expected;
  for (int round = 0; round < 2; ++round) {
    for (auto& remote : remotes) {
      remote->send_to(asio::buffer(ping), udp::endpoint(asio::ip::address_v4::loopback(), port));
      ByteVector ack(64);
      ASSERT_GT(remote->receive(asio::buffer(ack)), 0u);  // one at a time: the order of the lines is known
      const std::string peer = "127.0.0.1:" + std::to_string(remote->local_endpoint().port());
      expected.push_back("INFO EventServer packet from " + peer + ": ver=2.0, type=0x05, paylen=0, token=1");
      expected.push_back("INFO EventServer HELO/PING from " + peer + " (device: '')");
      expected.push_back("INFO EventServer sent PING-ACK to " + peer);
    }
  }
  // Two rounds of 11 remotes with three lines each give 66, plus the listening line, which the
  // comparison skips.
  ASSERT_TRUE(log.wait_for_lines(1 + expected.size()));
  Lines l = log.lines();
  EXPECT_EQ(Lines(l.begin() + 1, l.end()), expected);
}

TEST_F(Loopback, DatagramsAreHandledInArrivalOrderAndCutAt2048Bytes) {
  send(make_packet({.type = 0x02}));
  send(make_packet({.type = 0x03, .payload = button_payload(0, 0x3B, "KB", "left")}));
  ByteVector big{0, 0, 0, 0x3B, 0, 0, 'K', 'B', 0};
  // Makes the whole datagram 3000 bytes with its header. The size field says 2968, and the log
  // shows that number although only 2048 bytes are received.
  big.resize(3000 - 32, 'a');  // the button name runs past the receive buffer
  send(make_packet({.type = 0x03, .payload = big}));
  send(ByteVector(31, 'X'));
  // A receive of zero bytes must not be taken for the end of the stream; the Back action that
  // follows shows that the loop went on.
  send(ByteVector{});
  send(make_packet({.type = 0x0A, .payload = action_payload("Back")}));
  // Just two actions are expected: the long name matches none, and the 31-byte and empty datagrams
  // leave neither an action nor a log line.
  auto actions = q.wait_for(2);
  EXPECT_EQ(actions, (std::vector<RemoteNavAction>{RemoteNavAction::of(Nav::Left), RemoteNavAction::of(Nav::Back)}));
  ASSERT_TRUE(log.wait_for_lines(9));
  Lines l = log.lines();
  EXPECT_EQ(l[5], "INFO EventServer packet from " + client_peer() + ": ver=2.0, type=0x03, paylen=2968, token=0");
  // A name from the network is quoted up to a kilobyte, with the number of bytes left out.
  EXPECT_EQ(l[6], "INFO EventServer BUTTON: code=0x0000, flags=0x003B, map='KB', btn='" + std::string(1024, 'a') +
                      "... (" + std::to_string(2048 - 32 - 9 - 1024) + " more bytes)'");
}

TEST(LoopbackStart, PortInUseIsAWarningAndAnError) {
  testing::LogRecorder log;
  Runtime rt{1};
  testing::NavQueue q;
  asio::io_context io;
  // Holds the port on all addresses, as the listener wants it, so that the bind is sure to
  // collide.
  udp::socket holder(io, udp::endpoint(asio::ip::address_v4::any(), 0));
  std::uint16_t taken = holder.local_endpoint().port();
  auto started = block_on(rt.executor(), start_listener(taken, q.sender(), {}));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Address already in use");
  EXPECT_EQ(log.lines(), (Lines{"WARN Failed to bind Kodi EventServer on UDP 0.0.0.0:" + std::to_string(taken) +
                                ": Address already in use"}));
}

// Children started at any moment must not inherit the port: the flag is there from the start.
TEST(LoopbackStart, SocketIsCloseOnExecFromItsCreation) {
  asio::io_context io;
  udp::socket socket(io);
  // The result is an error code, so false means success.
  ASSERT_FALSE(open_udp_socket(socket));
  ASSERT_TRUE(socket.is_open());
  EXPECT_NE(::fcntl(socket.native_handle(), F_GETFD) & FD_CLOEXEC, 0);
  socket.bind(udp::endpoint(asio::ip::address_v4::loopback(), 0));
  EXPECT_NE(socket.local_endpoint().port(), 0);
}

// Closing the socket ends the loop instead of spinning on the errors that follow.
TEST(ReceiveLoop, EndsWhenTheSocketCloses) {
  testing::LogRecorder log;
  Runtime rt{1};
  testing::NavQueue q;
  auto socket = std::make_shared<udp::socket>(rt.executor(), udp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto done = asio::co_spawn(rt.executor(), receive_loop(socket, q.sender(), {}), asio::use_future);
  // Posted instead of called here, because a socket must not be used from two threads at once.
  // With one worker the loop and the close share a thread.
  asio::post(rt.executor(), [socket] { socket->close(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Rethrows whatever the loop may have thrown; a closed socket has to be a normal end, without a
  // log line.
  done.get();
  EXPECT_TRUE(log.lines().empty());
}

// When the run time stops, the loop's task goes with it: its copies are released and the port
// is free again.
TEST(ReceiveLoop, EndsWithTheRunTime) {
  testing::NavQueue q;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  std::uint16_t port = 0;
  {
    Runtime rt{2};
    // The callback's copy of the token shows whether the listener's task is alive: after the reset
    // below, only copies held by the listener keep it from expiring.
    auto started = block_on(rt.executor(), start_listener(0, q.sender(), [token](PlayerCommand) {}));
    ASSERT_TRUE(started);
    port = *started;
    token.reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());
  asio::io_context io;
  udp::socket again(io);
  again.open(udp::v4());
  boost::system::error_code ec;
  // Binds without address reuse, so it succeeds only if the listener's socket is really closed.
  again.bind(udp::endpoint(asio::ip::address_v4::any(), port), ec);
  EXPECT_FALSE(ec) << ec.message();
}

// A remote that sends as fast as it can is logged at most a hundred lines a second of each kind,
// and what is left out is counted once its second is over; one that polls a few times a second
// loses nothing.
TEST_F(Loopback, AFloodOfPingsIsLoggedAHundredTimesASecondAndCounted) {
  const auto ping = make_packet({.type = 0x05, .token = 7});
  // The texts before the braces serve as keys. The notes about omitted lines quote the same
  // pattern, so written and omitted lines of a kind meet under one key.
  const std::string kinds[] = {"EventServer packet from {}", "EventServer HELO/PING from {}",
                               "EventServer sent PING-ACK to {}"};
  auto prefix = [](const std::string& kind) { return "INFO " + kind.substr(0, kind.find('{')); };
  // Ten pings about 100 ms apart stay far below the limit, so each must leave all three of its
  // lines.
  for (int i = 0; i < 10; ++i) {
    send(ping);
    ASSERT_TRUE(receive_reply());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(log.wait_for_lines(1 + 30));
  const Lines polled = log.lines();
  for (const std::string& kind : kinds) {
    EXPECT_EQ(std::count_if(polled.begin(), polled.end(), [&](const std::string& l) { return l.starts_with(prefix(kind)); }),
              10)
        << kind;
  }
  // The flood: each ping waits for its answer, so that the socket drops none.
  constexpr int kFlood = 3000;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kFlood; ++i) {
    send(ping);
    ASSERT_TRUE(receive_reply());
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  // Written, and left out, per kind: the notes come once the flood's last second is over.
  const std::regex note(R"re(^INFO (\d+) more lines "(.*)" were left out in the last second$)re");
  // Sums up the whole log per kind: first is the lines written, second the total of the numbers in
  // the notes. A note is not itself counted as a written line.
  auto tally = [&] {
    std::map<std::string, std::pair<long, long>> counts;
    for (const std::string& line : log.lines()) {
      std::smatch m;
      if (std::regex_match(line, m, note)) {
        counts[m[2].str().substr(0, m[2].str().find('{'))].second += std::stol(m[1]);
        continue;
      }
      for (const std::string& kind : kinds) {
        if (line.starts_with(prefix(kind))) ++counts[kind.substr(0, kind.find('{'))].first;
      }
    }
    return counts;
  };
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto counts = tally();
        return std::all_of(std::begin(kinds), std::end(kinds), [&](const std::string& kind) {
          auto [written, left_out] = counts[kind.substr(0, kind.find('{'))];
          // Every ping must be accounted for, written or omitted: 3010 for each kind.
          return written + left_out == 10 + kFlood;
        });
      },
      std::chrono::seconds(10)))
      << log.lines().size() << " lines";
  for (const std::string& kind : kinds) {
    auto [written, left_out] = tally()[kind.substr(0, kind.find('{'))];
    // The duration is cut to whole seconds, and the flood may start and end within a counted
    // second, so two more are allowed. A flood of 2.4 s can touch four of them, which permits 410
    // lines.
    EXPECT_LE(written, 10 + 100 * (seconds.count() + 2)) << kind;
    EXPECT_GT(left_out, 0) << kind;
  }
}

}  // namespace
}  // namespace corvella::eventserver
