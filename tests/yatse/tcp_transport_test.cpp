#include "support/log_capture.hpp"
#include "support/wait.hpp"
#include "transport_fixture.hpp"

namespace corvella {
namespace {

using namespace std::chrono_literals;
using test::kPing;
using test::kPong;
using test::LoopbackClient;

class TcpTransportTest : public test::RpcFixture {
 protected:
  void SetUp() override {
    auto bound = block_on(runtime_.executor(), start_tcp_jsonrpc_server(state_.clone(), test::loopback()));
    ASSERT_TRUE(bound.has_value());
    port_ = bound->port();
  }
  std::uint16_t port_ = 0;
};

TEST_F(TcpTransportTest, AnswersEachRequestLine) {
  LoopbackClient c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(std::string(kPing) + "\n"));
  EXPECT_EQ(c.read_line(), kPong);
  ASSERT_TRUE(c.send(std::string(kPing) + "\r\n"));
  EXPECT_EQ(c.read_line(), kPong);
  // Unicode white space around the request (NBSP, ideographic space, form feed) is trimmed.
  ASSERT_TRUE(c.send("\xC2\xA0\xE3\x80\x80\f" + std::string(kPing) + " \t\n"));
  EXPECT_EQ(c.read_line(), kPong);
  // Two requests in one write get two answers, in order.
  ASSERT_TRUE(c.send(R"({"method":"JSONRPC.Ping","id":"a"})"
                     "\n"
                     R"({"method":"Made.Up","id":"b"})"
                     "\n"));
  EXPECT_EQ(c.read_line(), R"({"id":"a","jsonrpc":"2.0","result":"pong"})");
  EXPECT_EQ(c.read_line(), R"({"id":"b","jsonrpc":"2.0","result":"OK"})");
}

TEST_F(TcpTransportTest, LinesThatAreNotRequestsGetNoAnswer) {
  LoopbackClient c(port_);
  ASSERT_TRUE(c.connected());
  const std::string ignored[] = {
      "\n",
      "   \t \n",
      "null\n",
      "42\n",
      "{}\n",
      "not json\n",
      R"({"method":"JSONRPC.Ping","id":1,})"
      "\n",
      "{\"method\":\"JSONRPC.Ping\",\"id\":\"\\u12\"}",
      "\xEF\xBB\xBF" + std::string(kPing) + "\n",
      std::string(100000, '[') + "\n",
      R"({"jsonrpc":2,"method":"JSONRPC.Ping","id":1})"
      "\n",
  };
  for (const std::string& line : ignored) ASSERT_TRUE(c.send(line));
  // Lines are answered in order, so the next answer is the ping's.
  ASSERT_TRUE(c.send(R"({"method":"JSONRPC.Ping","id":"last"})"
                     "\n"));
  EXPECT_EQ(c.read_line(), R"({"id":"last","jsonrpc":"2.0","result":"pong"})");
}

// Kodi reads a stream of JSON texts: each is answered as soon as its outermost bracket closes,
// whether a line feed follows or not (Kore writes its requests without one).
TEST_F(TcpTransportTest, AnswersEachJsonTextWithoutWaitingForALineFeed) {
  LoopbackClient c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(kPing));
  EXPECT_EQ(c.read_line(2s), kPong);
  // Two texts back to back in one write, then a batch, none followed by a line feed.
  ASSERT_TRUE(c.send(R"({"method":"JSONRPC.Ping","id":"a"}{"method":"Made.Up","id":"b"})"));
  EXPECT_EQ(c.read_line(2s), R"({"id":"a","jsonrpc":"2.0","result":"pong"})");
  EXPECT_EQ(c.read_line(2s), R"({"id":"b","jsonrpc":"2.0","result":"OK"})");
  ASSERT_TRUE(c.send(R"( [{"method":"JSONRPC.Ping","id":1}])"));
  EXPECT_EQ(c.read_line(2s), "[" + std::string(kPong) + "]");
  // Brackets and escaped quotes inside strings do not end a text; a text may span lines.
  ASSERT_TRUE(c.send(R"({"method":"JSONRPC.Ping","id":"}]\"{"})"));
  EXPECT_EQ(c.read_line(2s), R"({"id":"}]\"{","jsonrpc":"2.0","result":"pong"})");
  ASSERT_TRUE(c.send("{\n  \"method\": \"JSONRPC.Ping\",\n  \"id\": 7\n}"));
  EXPECT_EQ(c.read_line(2s), R"({"id":7,"jsonrpc":"2.0","result":"pong"})");
  // A text that arrives in pieces is answered once it is complete.
  ASSERT_TRUE(c.send(R"({"method":"JSONRPC.Pi)"));
  EXPECT_TRUE(c.silent_for(200ms));
  ASSERT_TRUE(c.send(R"(ng","id":8})"));
  EXPECT_EQ(c.read_line(2s), R"({"id":8,"jsonrpc":"2.0","result":"pong"})");
  // A text that is not JSON, or nested too deep to be a value (given up to the end of its line),
  // gets no answer, and the texts after it are answered.
  ASSERT_TRUE(c.send(R"({"method":"JSONRPC.Ping",oops}{"method":"JSONRPC.Ping","id":9})"));
  EXPECT_EQ(c.read_line(2s), R"({"id":9,"jsonrpc":"2.0","result":"pong"})");
  ASSERT_TRUE(c.send(std::string(200, '{') + "\n" + R"({"method":"JSONRPC.Ping","id":10})"));
  EXPECT_EQ(c.read_line(2s), R"({"id":10,"jsonrpc":"2.0","result":"pong"})");
}

TEST_F(TcpTransportTest, Batches) {
  LoopbackClient c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send("[]\n"));
  EXPECT_EQ(c.read_line(), "[]");
  ASSERT_TRUE(c.send("[1,2]\n"));
  EXPECT_EQ(c.read_line(), "[]");
  ASSERT_TRUE(c.send(R"([{"method":"JSONRPC.Ping","id":1},3])"
                     "\n"));
  EXPECT_EQ(c.read_line(), "[" + std::string(kPong) + "]");
}

TEST_F(TcpTransportTest, LastLineWithoutLineFeedIsAnsweredBeforeClosing) {
  test::LogCapture log("corvella::yatse");
  LoopbackClient c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(std::string(kPing) + "\n" + R"({"method":"JSONRPC.Ping","id":2})"));
  c.shutdown_send();
  EXPECT_EQ(c.read_line(), kPong);
  EXPECT_EQ(c.read_line(), R"({"id":2,"jsonrpc":"2.0","result":"pong"})");
  EXPECT_TRUE(c.wait_closed());
  ASSERT_TRUE(test::wait_until([&] { return log.count("Yatse TCP connection closed from 127.0.0.1:") == 1; }));
  EXPECT_EQ(log.count("info Yatse TCP JSON-RPC connection accepted from 127.0.0.1:"), 1u);
}

TEST_F(TcpTransportTest, InvalidUtf8ClosesTheConnection) {
  test::LogCapture log("corvella::yatse");
  LoopbackClient c(port_);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send("{\"method\":\"JSONRPC.Ping\",\"id\":\"\xff\"}\n"));
  std::string rest;
  EXPECT_TRUE(c.wait_closed(10s, &rest));
  EXPECT_EQ(rest, "");
  ASSERT_TRUE(test::wait_until([&] { return log.count("Yatse TCP connection closed") == 1; }));
  EXPECT_EQ(log.count("debug TCP client 127.0.0.1:"), 1u);
  EXPECT_EQ(log.count("read error: stream did not contain valid UTF-8"), 1u);
}

TEST_F(TcpTransportTest, TextLengthIsBounded) {
  test::LogCapture log("corvella::yatse");
  auto padded = [](std::size_t size) {
    std::string text = R"({"jsonrpc":"2.0","method":"JSONRPC.Ping","params":{"pad":""},"id":1})";
    text.insert(text.find(R"(""})") + 1, size - text.size(), 'x');
    return text;
  };
  {
    // A request of exactly the limit is still answered, and so are a line of that length and
    // blanks between texts, which never add up.
    LoopbackClient c(port_);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(padded(kMaxTcpLine)));
    EXPECT_EQ(c.read_line(), kPong);
    std::string line = kPing;
    line.insert(0, kMaxTcpLine - line.size(), ' ');
    line[0] = '\xC2';  // a no-break space: read as a line
    line[1] = '\xA0';
    ASSERT_TRUE(c.send(line + "\n"));
    EXPECT_EQ(c.read_line(), kPong);
    ASSERT_TRUE(c.send(std::string(kMaxTcpLine + 10, ' ') + kPing));
    EXPECT_EQ(c.read_line(), kPong);
  }
  LoopbackClient c(port_);
  ASSERT_TRUE(c.connected());
  c.send(padded(kMaxTcpLine + 1));
  std::string rest;
  EXPECT_TRUE(c.wait_closed(10s, &rest));
  EXPECT_EQ(rest, "");
  ASSERT_TRUE(test::wait_until([&] { return log.count("Yatse TCP connection closed") == 2; }));
  EXPECT_EQ(log.count("warning TCP client 127.0.0.1:"), 1u);
  EXPECT_EQ(log.count("sent a request longer than 2097152 bytes, closing the connection"), 1u);
}

TEST_F(TcpTransportTest, ManyConnectionsAtOnce) {
  constexpr int kClients = 64;
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(port_));
    ASSERT_TRUE(clients.back()->connected());
  }
  for (int i = 0; i < kClients; ++i) {
    ASSERT_TRUE(clients[i]->send(R"({"method":"JSONRPC.Ping","id":)" + std::to_string(i) + "}\n"));
  }
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(clients[i]->read_line(), R"({"id":)" + std::to_string(i) + R"(,"jsonrpc":"2.0","result":"pong"})");
  }
}

TEST_F(TcpTransportTest, ClientsThatResetWithAnswersPendingLeaveNothingBehind) {
  const std::size_t before = test::open_descriptors();
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst += std::string(kPing) + "\n";
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 50; ++i) {
      clients.push_back(std::make_unique<LoopbackClient>(port_));
      ASSERT_TRUE(clients.back()->connected());
      clients.back()->send(burst);
    }
    for (auto& c : clients) c->reset();
  }
  // Every connection ends, with its descriptor, and the service still answers.
  EXPECT_TRUE(test::wait_until([&] { return test::open_descriptors() <= before; }, 20s))
      << test::open_descriptors() << " descriptors open, " << before << " before";
  LoopbackClient c(port_);
  ASSERT_TRUE(c.send(std::string(kPing) + "\n"));
  EXPECT_EQ(c.read_line(), kPong);
}

TEST_F(TcpTransportTest, AnswersWhileAThousandIdleConnectionsAreHeld) {
  const std::size_t before = test::open_descriptors();
  auto idle = test::hold_idle_connections(port_, 1000, R"({"method":"JSONRPC.Pi)");
  if (!idle) GTEST_SKIP() << "the descriptor limit is too low for 2000 loopback sockets";
  for (const auto& c : *idle) ASSERT_TRUE(c->connected());
  // The server has taken every connection, not only the kernel's backlog.
  EXPECT_TRUE(test::wait_until([&] { return test::open_descriptors() >= before + 2000; }));
  LoopbackClient c(port_);
  ASSERT_TRUE(c.send(std::string(kPing) + "\n"));
  EXPECT_EQ(c.read_line(), kPong);
}

// Each transport takes connections up to its cap and closes newer ones at once, with one warning
// per burst; a transport at its cap leaves the other one answering.
TEST_F(TcpTransportTest, EachTransportRefusesConnectionsBeyondItsCap) {
  constexpr std::size_t kCap = 3;
  auto tcp = block_on(runtime_.executor(), start_tcp_jsonrpc_server(state_.clone(), test::loopback(), kCap));
  auto http = block_on(runtime_.executor(),
                       start_yatse_http(create_yatse_router(state_.clone()), test::loopback(), HttpTimeouts{}, kCap));
  ASSERT_TRUE(tcp && http);
  struct Case {
    bool is_http;
    std::uint16_t port;
    std::uint16_t other_port;
    std::string target;
    std::string warning;
  };
  const Case cases[] = {
      {false, tcp->port(), http->port(), "corvella::yatse",
       "warning Refusing new TCP JSON-RPC connections, the first from 127.0.0.1:"},
      {true, http->port(), tcp->port(), "corvella",
       "warning Refusing new HTTP JSON-RPC connections, the first from 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    test::LogCapture log(c.target);
    auto answered = [](LoopbackClient& client, bool is_http) {
      if (!client.connected()) return false;
      if (!is_http) return client.send(std::string(kPing) + "\n") && client.read_line(2s) == kPong;
      const std::string body = kPing;
      client.send("POST /jsonrpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
      auto res = client.read_http(false, 2s);
      return res && res->body == kPong;
    };
    std::vector<std::unique_ptr<LoopbackClient>> held;
    for (std::size_t i = 0; i < kCap; ++i) {
      held.push_back(std::make_unique<LoopbackClient>(c.port));
      ASSERT_TRUE(answered(*held.back(), c.is_http));
    }
    for (int burst = 1; burst <= 2; ++burst) {
      for (int i = 0; i < 3; ++i) {
        LoopbackClient refused(c.port);
        ASSERT_TRUE(refused.connected());
        EXPECT_TRUE(refused.wait_closed(5s));
      }
      EXPECT_TRUE(test::wait_until([&] { return log.count(c.warning) == static_cast<std::size_t>(burst); }));
      // The other transport answers meanwhile.
      LoopbackClient other(c.other_port);
      EXPECT_TRUE(answered(other, !c.is_http));
      // Once a connection ends, a new one is taken again, and the next refusal starts a burst.
      held.erase(held.begin());
      EXPECT_TRUE(test::wait_until([&] {
        held.push_back(std::make_unique<LoopbackClient>(c.port));
        if (answered(*held.back(), c.is_http)) return true;
        held.pop_back();
        return false;
      }));
    }
    EXPECT_EQ(log.count(c.warning), 2u);
    EXPECT_EQ(log.count(" are open, the most this server takes"), 2u);
  }
}

TEST_F(TcpTransportTest, BindFailureIsLogged) {
  test::LogCapture log("corvella::yatse");
  auto second = block_on(runtime_.executor(), start_tcp_jsonrpc_server(state_.clone(), test::loopback(port_)));
  EXPECT_FALSE(second.has_value());
  EXPECT_EQ(log.count("warning Failed to bind TCP JSON-RPC server on 127.0.0.1:" + std::to_string(port_) +
                      ": Address already in use"),
            1u);
  // The first server is unaffected.
  LoopbackClient c(port_);
  ASSERT_TRUE(c.send(std::string(kPing) + "\n"));
  EXPECT_EQ(c.read_line(), kPong);
}

TEST_F(TcpTransportTest, FailedAcceptsPauseInsteadOfSpinning) {
  if (!test::kCanExhaustDescriptors) GTEST_SKIP() << "UBSan needs free descriptors";
  test::LogCapture log("corvella::yatse");
  auto waiting = test::connect_without_free_descriptors(port_);
  std::size_t failures = log.count("warning Error accepting TCP JSON-RPC connection: Too many open files");
  EXPECT_GE(failures, 1u);
  EXPECT_LE(failures, 10u);  // one per pause of 100 ms, not thousands
  // Once descriptors are free again the waiting clients are served.
  for (auto& c : waiting) {
    ASSERT_TRUE(c->connected());
    ASSERT_TRUE(c->send(std::string(kPing) + "\n"));
    EXPECT_EQ(c->read_line(), kPong);
  }
}

}  // namespace
}  // namespace corvella
