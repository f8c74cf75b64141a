#pragma once
// A single-value watch channel: the sender replaces the value, every receiver can read the newest
// one and wait until it changes after what it last saw. A wait still pending when its run time
// shuts down is destroyed with its coroutine (core/parked.hpp).
#include <boost/asio/async_result.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/parked.hpp"

namespace corvella {

namespace detail {

// The version a receiver has seen. A pending wait shares it with its receiver instead of
// pointing at the receiver, which may move or go while the wait is pending.
struct WatchSeen {
  std::uint64_t version = 0;
};

template <class T>
struct WatchState {
  std::mutex mutex;  // guards everything here and every WatchSeen of this channel
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  struct Waiter {
    std::shared_ptr<WatchSeen> seen;
    std::shared_ptr<ParkedHandler<bool>> handler;  // true on a change, false when the sender is gone
  };
  std::vector<Waiter> waiters;

  explicit WatchState(T v) : value(std::move(v)) {}

  // Completes every waiter; a change is marked as seen for each of them.
  void wake_all(std::unique_lock<std::mutex>& lock, bool changed) {
    std::vector<Waiter> ws;
    ws.swap(waiters);
    if (changed) {
      for (auto& w : ws) w.seen->version = version;
    }
    lock.unlock();
    for (auto& w : ws) w.handler->complete(changed);
  }
};

}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s)
      : s_(std::move(s)), seen_(std::make_shared<detail::WatchSeen>()) {
    std::lock_guard lock(s_->mutex);
    seen_->version = s_->version;
  }
  // A copy has seen what the original has seen, and goes on by itself.
  WatchReceiver(const WatchReceiver& o) : s_(o.s_), seen_(std::make_shared<detail::WatchSeen>()) {
    std::lock_guard lock(s_->mutex);
    seen_->version = o.seen_->version;
  }
  WatchReceiver& operator=(const WatchReceiver& o) {
    if (this != &o) *this = WatchReceiver(o);
    return *this;
  }
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) noexcept = default;

  // A copy of the newest value; marks it as seen.
  T borrow_and_update() {
    std::lock_guard lock(s_->mutex);
    seen_->version = s_->version;
    return s_->value;
  }
  T borrow() const {
    std::lock_guard lock(s_->mutex);
    return s_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(s_->mutex);
    return s_->version != seen_->version;
  }

  // Waits until a value newer than the last seen one is sent; completes with false when the
  // sender is gone. The new value is marked as seen.
  template <class Token>
  auto async_changed(Token&& token) {
    return boost::asio::async_initiate<Token, void(bool)>(
        [s = s_, seen = seen_](auto handler) {
          std::unique_lock lock(s->mutex);
          if (s->version != seen->version || s->closed) {
            bool changed = s->version != seen->version;
            seen->version = s->version;
            lock.unlock();
            detail::complete_later(std::move(handler), changed);
            return;
          }
          lock.unlock();
          auto parked = detail::ParkedHandler<bool>::park(std::move(handler));
          lock.lock();
          // The sender may have sent or gone meanwhile.
          if (s->version != seen->version || s->closed) {
            bool changed = s->version != seen->version;
            seen->version = s->version;
            lock.unlock();
            parked->complete(changed);
            return;
          }
          s->waiters.push_back({seen, std::move(parked)});
        },
        token);
  }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
  std::shared_ptr<detail::WatchSeen> seen_;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(T initial) : s_(std::make_shared<detail::WatchState<T>>(std::move(initial))) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&&) noexcept = default;
  ~WatchSender() {
    if (!s_) return;
    std::unique_lock lock(s_->mutex);
    s_->closed = true;
    s_->wake_all(lock, false);
  }

  void send(T value) {
    std::unique_lock lock(s_->mutex);
    s_->value = std::move(value);
    ++s_->version;
    s_->wake_all(lock, true);
  }
  T borrow() const {
    std::lock_guard lock(s_->mutex);
    return s_->value;
  }
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(s_); }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
};

}  // namespace corvella
