/*
 * Exercises the queue, the watch value and the async mutex with real threads and coroutines on a
 * Runtime. The tests cover delivery and closing, waits that outlive the objects they began on, and
 * what happens to coroutines still parked when their run time goes away. Short sleeps give a
 * coroutine time to reach its wait before the next step, since parking can't be observed from
 * outside. Results come back through futures or block_on, which also keeps the test's local
 * objects alive while coroutines use them.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "core/queue.hpp"
#include "core/runtime.hpp"
#include "core/watch.hpp"
#include "player/async_mutex.hpp"

namespace corvella {
namespace {

// The queue ends only when both senders are gone and the buffered values are read. Values sent
// before the close, 0 to 99 and then 100 from the copy, must still arrive, 101 in total.
TEST(Queue, DeliversInOrderAndClosesWhenSendersAreGone) {
  Runtime rt(2, 1);
  auto [tx, rx] = make_unbounded_queue<int>();
  // send returns the value when it could not be delivered, so an empty result means it was
  // accepted.
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(tx.send(i));
  {
    auto copy = tx;
    copy.send(100);
  }
  { auto gone = std::move(tx); }
  // Loops until async_recv yields nothing, which marks the closed and empty queue. The coroutine
  // reaches rx through the closure, so drain must stay alive until block_on returns.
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
  // Empty but not closed: try_recv reports nothing at once instead of waiting.
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  { auto dropped = std::move(rx); }
  EXPECT_EQ(tx.send("b"), "b");
}

TEST(Queue, WaiterWakesFromAnotherThread) {
  Runtime rt(2, 1);
  auto [tx, rx] = make_unbounded_queue<int>();
  auto fut = asio::co_spawn(rt.executor(), rx.async_recv(use_awaitable), asio::use_future);
  // The thread sends through its own copy. The test's tx stays alive, so the queue can't close
  // before the value is received.
  std::thread t([tx = tx] { tx.send(7); });
  t.join();
  EXPECT_EQ(fut.get(), 7);
}

TEST(Watch, ReceiversSeeChangesAndTheEnd) {
  Runtime rt(2, 1);
  // Held by pointer so that the test can destroy the sender while a receiver is still waiting.
  auto tx = std::make_unique<WatchSender<int>>(0);
  auto rx = tx->subscribe();
  // A new subscriber counts the current value as seen, so the initial 0 is no change.
  EXPECT_FALSE(rx.has_changed());
  tx->send(1);
  tx->send(2);
  EXPECT_TRUE(rx.has_changed());
  // Completing the wait also marks the newest value as seen, which is why has_changed() is false
  // further down without a call to borrow_and_update().
  EXPECT_TRUE(block_on(rt.executor(), rx.async_changed(use_awaitable)));
  EXPECT_EQ(rx.borrow(), 2);  // only the newest value is kept
  EXPECT_FALSE(rx.has_changed());

  // The coroutine may begin its wait before or after the send. Both orders must give true, because
  // 3 is newer than the last value seen.
  auto pending = asio::co_spawn(rt.executor(), rx.async_changed(use_awaitable), asio::use_future);
  tx->send(3);
  EXPECT_TRUE(pending.get());
  EXPECT_EQ(rx.borrow_and_update(), 3);

  auto last = asio::co_spawn(rt.executor(), rx.async_changed(use_awaitable), asio::use_future);
  // Destroying the sender ends the pending wait with false, the sign that no more changes will
  // come.
  tx.reset();
  EXPECT_FALSE(last.get());
}

// A waiter on a strand resumes on that strand, whichever thread sends.
TEST(Watch, AWaiterResumesOnItsOwnExecutor) {
  Runtime rt(2, 1);
  WatchSender<int> tx(0);
  auto strand = asio::make_strand(rt.executor());
  // The receiver and strand are taken by value, so they live in the coroutine's frame. The check
  // after co_await tells where it was resumed, not where it was started.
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

// Two waits lose their receiver in different ways: the first has it moved from and then deleted,
// the second has it deleted outright. Both must still see the later send.
TEST(Watch, APendingWaitOutlivesItsReceiver) {
  Runtime rt(2, 1);
  WatchSender<int> tx(0);
  // The receiver moves away and the moved-to one goes while its wait is pending.
  auto moved = std::make_unique<WatchReceiver<int>>(tx.subscribe());
  auto first = asio::co_spawn(
      rt.executor(),
      [](WatchReceiver<int>* rx) -> awaitable<bool> {
        // rx is used only to create the wait. Once the coroutine is suspended the pointer dangles,
        // so nothing after the co_await may touch it.
        auto wait = rx->async_changed(use_awaitable);
        co_return co_await std::move(wait);
      }(moved.get()),
      asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the wait start
  auto kept = std::make_unique<WatchReceiver<int>>(std::move(*moved));
  moved.reset();
  // With use_future the wait starts at this call, so it is already pending when the receiver is
  // deleted on the next line.
  auto second = kept->async_changed(asio::use_future);
  kept.reset();
  tx.send(1);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());

  // A copy has seen what its original had seen.
  auto rx = tx.subscribe();
  tx.send(2);
  // Copied while 2 is still unseen, so the copy reports it too. Each then keeps its own mark:
  // updating the copy leaves rx with the change pending.
  auto copy = rx;
  EXPECT_TRUE(copy.has_changed());
  EXPECT_EQ(copy.borrow_and_update(), 2);
  EXPECT_TRUE(rx.has_changed());
}

// Destroyed with the frame of the coroutine that holds it.
struct Witness {
  std::atomic<int>* destroyed;
  explicit Witness(std::atomic<int>& d) : destroyed(&d) {}
  // Clears the source, so moving a Witness into a coroutine's frame still counts one destruction,
  // not one for each moved-from object.
  Witness(Witness&& o) noexcept : destroyed(std::exchange(o.destroyed, nullptr)) {}
  ~Witness() {
    if (destroyed) ++*destroyed;
  }
};

// Each coroutine waits for ever on a primitive that its own frame keeps alive: only the run
// time's end can break the cycle.
TEST(Primitives, CoroutinesParkedWhenTheRunTimeGoesAreDestroyed) {
  std::atomic<int> parked{0};
  std::atomic<int> destroyed{0};
  AsyncMutex<int> mutex(0);
  // Kept outside the run time's block, so the lock stays taken for as long as the coroutine waits
  // for it.
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  {
    Runtime rt(2, 1);
    auto [tx, rx] = make_unbounded_queue<int>();
    // Holds a sender of the very queue it reads, so the queue never closes and the wait can't end
    // by itself.
    auto on_queue = [](Witness w, QueueSender<int> keep_open, QueueReceiver<int> rx,
                       std::atomic<int>& parked) -> awaitable<void> {
      ++parked;
      (void)co_await rx.async_recv(use_awaitable);
      (void)w, (void)keep_open;
    };
    auto on_watch = [](Witness w, std::shared_ptr<WatchSender<int>> tx, std::atomic<int>& parked) -> awaitable<void> {
      auto rx = tx->subscribe();
      ++parked;
      (void)co_await rx.async_changed(use_awaitable);
      (void)w;
    };
    auto on_lock = [](Witness w, AsyncMutex<int> m, std::atomic<int>& parked) -> awaitable<void> {
      ++parked;
      auto guard = co_await m.lock();
      (void)w;
    };
    spawn(rt.executor(), on_queue(Witness(destroyed), tx, std::move(rx), parked));
    spawn(rt.executor(), on_watch(Witness(destroyed), std::make_shared<WatchSender<int>>(0), parked));
    spawn(rt.executor(), on_lock(Witness(destroyed), mutex, parked));
    { auto gone = std::move(tx); }
    // Polls for at most about two seconds (1000 times 2 ms) instead of waiting without end.
    for (int i = 0; i < 1000 && parked < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(parked, 3);
    // parked is raised just before each co_await, so this leaves time for the coroutines to
    // actually suspend.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(destroyed, 0);
    rt.stop();
  }
  EXPECT_EQ(destroyed, 3);
  // The destroyed waiter must have left the mutex usable: once the holder lets go, it can be
  // locked again.
  held.reset();
  EXPECT_TRUE(mutex.try_lock());
}

// Takes the lock once and counts up.
awaitable<int> bump(AsyncMutex<int> m) {
  auto g = co_await m.lock();
  co_return ++*g;
}

// Two waiters queue up on different run times, and the first one's stops. The lock handed to that
// waiter must move on to the second instead of being lost.
TEST(AsyncMutexTest, ALockHandedToAWaiterThatNeverRunsPassesOn) {
  AsyncMutex<int> mutex(0);
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  Runtime other(1, 1);
  std::future<int> later;
  {
    Runtime gone(1, 1);
    spawn(gone.executor(), bump(mutex));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // first in line
    later = asio::co_spawn(other.executor(), bump(mutex), asio::use_future);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gone.stop();   // the first waiter's run time stops before the lock reaches it
    held.reset();  // the lock is handed to it, and never taken up
  }
  // Bounded, so a lost lock shows as a failure and not as a test that hangs.
  ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The counter began at 0, so 1 proves that only this waiter ran. Had the first one taken the
  // lock too, the result would be 2.
  EXPECT_EQ(later.get(), 1);
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace corvella
