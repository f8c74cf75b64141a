#pragma once
// An asynchronous mutex over a value: waiters queue up and are resumed in order on their own
// executors, so a holder may be resumed on any thread. Copies of the handle share one value.
//
// The lock travels to a waiter as its guard: when the waiter is destroyed before it runs (its run
// time shut down first), the guard goes with it and the lock passes on. A wait still pending when
// its run time shuts down is destroyed with its coroutine (core/parked.hpp).
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/parked.hpp"

namespace corvella {

template <class T>
class AsyncMutex {
  struct State;

 public:
  // Access to the value while the lock is held; releases it when destroyed.
  class Guard {
   public:
    Guard(Guard&& o) noexcept : s_(std::move(o.s_)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (s_) State::unlock(std::move(s_));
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
    auto enqueue = [s = s_](auto handler) {
      auto parked = detail::ParkedHandler<Guard>::park(std::move(handler));
      std::unique_lock lock(s->mutex);
      if (s->locked) {
        s->waiters.push_back(std::move(parked));
        return;
      }
      // Freed meanwhile.
      auto h = parked->take();
      if (!h) return;
      s->locked = true;
      lock.unlock();
      detail::complete_later(std::move(*h), Guard(s));
    };
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Guard)>(
        enqueue, boost::asio::use_awaitable);
  }

 private:
  struct State {
    std::mutex mutex;
    bool locked = false;
    std::deque<std::shared_ptr<detail::ParkedHandler<Guard>>> waiters;
    T value;

    explicit State(T v) : value(std::move(v)) {}

    // Hands the lock to the first waiter still waiting, or frees it.
    static void unlock(std::shared_ptr<State> self) {
      std::unique_lock lock(self->mutex);
      while (!self->waiters.empty()) {
        auto next = std::move(self->waiters.front());
        self->waiters.pop_front();
        if (auto h = next->take()) {
          lock.unlock();
          detail::complete_later(std::move(*h), Guard(std::move(self)));
          return;
        }
      }
      self->locked = false;
    }
  };

  std::shared_ptr<State> s_;
};

}  // namespace corvella
