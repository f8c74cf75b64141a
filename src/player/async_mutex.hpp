#pragma once
// An asynchronous mutex over a value: waiters queue up and are resumed in order on their own
// executors, so a holder may be resumed on any thread. Copies of the handle share one value.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/completion.hpp"

namespace corvella {

template <class T>
class AsyncMutex {
  struct State {
    std::mutex mutex;
    bool locked = false;
    std::deque<boost::asio::any_completion_handler<void()>> waiters;
    T value;

    explicit State(T v) : value(std::move(v)) {}

    // Hands the lock to the first waiter, or frees it.
    void unlock() {
      std::unique_lock lock(mutex);
      if (waiters.empty()) {
        locked = false;
        return;
      }
      auto next = std::move(waiters.front());
      waiters.pop_front();
      lock.unlock();
      detail::complete_later(std::move(next));
    }
  };

 public:
  // Access to the value while the lock is held; releases it when destroyed.
  class Guard {
   public:
    Guard(Guard&& o) noexcept : s_(std::move(o.s_)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (s_) s_->unlock();
    }
    T& operator*() const { return s_->value; }
    T* operator->() const { return &s_->value; }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> s) : s_(std::move(s)) {}
    std::shared_ptr<State> s_;
  };

  explicit AsyncMutex(T initial = T{}) : s_(std::make_shared<State>(std::move(initial))) {}

  // Takes the lock at once, or gives nothing when it is held.
  std::optional<Guard> try_lock() const {
    std::lock_guard lock(s_->mutex);
    if (s_->locked) return std::nullopt;
    s_->locked = true;
    return Guard(s_);
  }

  // Waits for the lock.
  boost::asio::awaitable<Guard> lock() const {
    if (auto g = try_lock()) co_return std::move(*g);
    auto s = s_;
    auto enqueue = [s](auto handler) {
      std::unique_lock lock(s->mutex);
      if (!s->locked) {
        s->locked = true;
        lock.unlock();
        detail::complete_later(std::move(handler));
        return;
      }
      s->waiters.emplace_back(std::move(handler));
    };
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        enqueue, boost::asio::use_awaitable);
    co_return Guard(std::move(s));
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace corvella
