#pragma once
// Writing an answer to a client connection without a trip through the scheduler when it fits.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <vector>

#include "core/runtime.hpp"

namespace corvella {

// Writes the bytes to a connection whose socket is in non-blocking mode: at once when the socket
// takes them all (the common case, which costs no trip through the scheduler), else the rest
// asynchronously.
template <class ConstBufferSequence>
awaitable<boost::system::error_code> write_now_or_later(boost::asio::ip::tcp::socket& socket,
                                                        ConstBufferSequence buffers) {
  const std::size_t total = boost::asio::buffer_size(buffers);
  boost::system::error_code ec;
  std::size_t sent = socket.write_some(buffers, ec);
  if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
    ec.clear();
    sent = 0;
  }
  if (ec || sent == total) co_return ec;
  // The rest once the socket takes it.
  std::vector<boost::asio::const_buffer> rest;
  std::size_t skip = sent;
  for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
    boost::asio::const_buffer b(*it);
    if (skip >= b.size()) {
      skip -= b.size();
      continue;
    }
    rest.push_back(b + skip);
    skip = 0;
  }
  auto [write_ec, n] = co_await boost::asio::async_write(socket, rest, boost::asio::as_tuple(use_awaitable));
  (void)n;
  co_return write_ec;
}

}  // namespace corvella
