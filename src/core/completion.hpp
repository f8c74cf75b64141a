#pragma once
// Completes a stored handler on its own executor, never inline on the calling thread.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <memory>
#include <tuple>
#include <utility>

namespace corvella::detail {

template <class Handler, class... Args>
void complete_later(Handler handler, Args... args) {
  auto ex = boost::asio::get_associated_executor(handler);
  // Held by a shared pointer: the executor may copy the function object, and handlers are move-only.
  auto h = std::make_shared<Handler>(std::move(handler));
  boost::asio::prefer(ex, boost::asio::execution::blocking.never)
      .execute([h, a = std::make_tuple(std::move(args)...)]() mutable {
        std::apply([&h](auto&&... xs) { std::move(*h)(std::move(xs)...); }, std::move(a));
      });
}

}  // namespace corvella::detail
