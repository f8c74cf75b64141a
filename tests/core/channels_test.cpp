#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <thread>

#include "core/queue.hpp"
#include "core/runtime.hpp"
#include "core/watch.hpp"

namespace corvella {
namespace {

TEST(Queue, DeliversInOrderAndClosesWhenSendersAreGone) {
  Runtime rt(2, 1);
  auto [tx, rx] = make_unbounded_queue<int>();
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(tx.send(i));
  {
    auto copy = tx;
    copy.send(100);
  }
  { auto gone = std::move(tx); }
  auto drain = [&rx = rx]() -> awaitable<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await rx.async_recv(use_awaitable)) got.push_back(*v);
    co_return got;
  };
  auto got = block_on(rt.executor(), drain());
  ASSERT_EQ(got.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST(Queue, SendAfterReceiverIsGoneHandsTheValueBack) {
  auto [tx, rx] = make_unbounded_queue<std::string>();
  EXPECT_FALSE(tx.send("a"));
  EXPECT_EQ(rx.try_recv(), "a");
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  { auto dropped = std::move(rx); }
  EXPECT_EQ(tx.send("b"), "b");
}

TEST(Queue, WaiterWakesFromAnotherThread) {
  Runtime rt(2, 1);
  auto [tx, rx] = make_unbounded_queue<int>();
  auto fut = asio::co_spawn(rt.executor(), rx.async_recv(use_awaitable), asio::use_future);
  std::thread t([tx = tx] { tx.send(7); });
  t.join();
  EXPECT_EQ(fut.get(), 7);
}

TEST(Watch, ReceiversSeeChangesAndTheEnd) {
  Runtime rt(2, 1);
  auto tx = std::make_unique<WatchSender<int>>(0);
  auto rx = tx->subscribe();
  EXPECT_FALSE(rx.has_changed());
  tx->send(1);
  tx->send(2);
  EXPECT_TRUE(rx.has_changed());
  EXPECT_TRUE(block_on(rt.executor(), rx.async_changed(use_awaitable)));
  EXPECT_EQ(rx.borrow(), 2);  // only the newest value is kept
  EXPECT_FALSE(rx.has_changed());

  auto pending = asio::co_spawn(rt.executor(), rx.async_changed(use_awaitable), asio::use_future);
  tx->send(3);
  EXPECT_TRUE(pending.get());
  EXPECT_EQ(rx.borrow_and_update(), 3);

  auto last = asio::co_spawn(rt.executor(), rx.async_changed(use_awaitable), asio::use_future);
  tx.reset();
  EXPECT_FALSE(last.get());
}

// A waiter on a strand resumes on that strand, whichever thread sends.
TEST(Watch, AWaiterResumesOnItsOwnExecutor) {
  Runtime rt(2, 1);
  WatchSender<int> tx(0);
  auto strand = asio::make_strand(rt.executor());
  auto wait = [](WatchReceiver<int> rx, asio::strand<asio::any_io_executor> strand) -> awaitable<bool> {
    co_await rx.async_changed(use_awaitable);
    co_return strand.running_in_this_thread();
  };
  auto on_strand = asio::co_spawn(strand, wait(tx.subscribe(), strand), asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it wait
  std::thread sender([&] { tx.send(1); });
  sender.join();
  EXPECT_TRUE(on_strand.get());
}

}  // namespace
}  // namespace corvella
