// The listener's own port, 9777, already taken: a warning, an error, and no listener.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "eventserver/kodi_event_server.hpp"
#include "support.hpp"

namespace corvella {
namespace {

TEST(KodiEventServerPort, TakenPortIsAWarning) {
  eventserver::testing::LogRecorder log;
  Runtime rt{1};
  eventserver::testing::NavQueue q;
  // Hold 9777 for the test; when another program holds it, the listener's bind fails the same way.
  asio::io_context io;
  asio::ip::udp::socket holder(io);
  holder.open(asio::ip::udp::v4());
  boost::system::error_code ignored;
  holder.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 9777), ignored);

  KodiEventServer server{PlayerController::create(PlayerConfig{}, rt.executor(), PlayerSeams{.without_mpv = true}),
                         q.sender()};
  EXPECT_EQ(server.port, 9777);
  auto started = block_on(rt.executor(), server.start());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Address already in use");
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "WARN Failed to bind Kodi EventServer on UDP 0.0.0.0:9777: Address already in use"});
}

}  // namespace
}  // namespace corvella
