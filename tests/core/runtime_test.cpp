#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace corvella {
namespace {

// Records the thread of each step: a timer wait, a post to its own executor and a child task
// awaited in between.
awaitable<std::set<std::thread::id>> threads_of_one_task() {
  std::set<std::thread::id> seen;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  for (int i = 0; i < 20; ++i) {
    seen.insert(std::this_thread::get_id());
    timer.expires_after(std::chrono::microseconds(50));
    co_await timer.async_wait(use_awaitable);
    seen.insert(std::this_thread::get_id());
    co_await asio::post(ex, use_awaitable);
  }
  co_return seen;
}

TEST(Runtime, TaskStaysOnItsWorkerAndNewWorkIsSpread) {
  Runtime rt(4, 1);
  EXPECT_EQ(rt.worker_count(), 4u);
  // Many tasks at once on next_worker() executors: each one keeps to a single thread, and the
  // tasks together use every worker.
  auto first = rt.executor();
  std::vector<std::future<std::set<std::thread::id>>> tasks;
  for (int i = 0; i < 8; ++i) tasks.push_back(asio::co_spawn(next_worker(first), threads_of_one_task(), asio::use_future));
  std::set<std::thread::id> all;
  for (auto& t : tasks) {
    auto seen = t.get();
    EXPECT_EQ(seen.size(), 1u);
    all.insert(seen.begin(), seen.end());
  }
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(all.count(std::this_thread::get_id()), 0u);
}

TEST(Runtime, NextWorkerOutsideARunTimeIsTheSameExecutor) {
  asio::io_context io;
  asio::any_io_executor ex = io.get_executor();
  EXPECT_TRUE(next_worker(ex) == ex);
}

// A thread the system refuses ends the construction with the system's error; the workers that
// did start are stopped and joined (a joinable thread left behind would end the process).
TEST(Runtime, ThreadThatCannotStartIsAnErrorNotATermination) {
  int started = 0;
  ThreadStarter refuse_third = [&](std::function<void()> body) {
    if (++started == 3) throw std::system_error(EAGAIN, std::generic_category(), "Resource temporarily unavailable");
    return std::thread(std::move(body));
  };
  try {
    Runtime rt(4, 1, refuse_third);
    FAIL() << "the run time was built";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EAGAIN);
    EXPECT_NE(std::string(e.what()).find("Resource temporarily unavailable"), std::string::npos);
  }
  EXPECT_EQ(started, 3);
}

// Stopping destroys what is still pending on every worker, also a task of one worker that holds
// an object of another.
TEST(Runtime, StopReleasesPendingTasksOfEveryWorker) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  {
    Runtime rt(3, 1);
    auto a = rt.executor();
    auto b = rt.executor();
    auto wait_forever = [](asio::any_io_executor timer_ex, std::shared_ptr<int> held) -> awaitable<void> {
      asio::steady_timer timer(timer_ex, asio::steady_timer::time_point::max());
      co_await timer.async_wait(use_awaitable);
      (void)held;
    };
    spawn(a, wait_forever(b, token));
    spawn(b, wait_forever(a, token));
    token.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(watch.expired());
    rt.stop();
    EXPECT_TRUE(watch.expired());
  }
}

}  // namespace
}  // namespace corvella
