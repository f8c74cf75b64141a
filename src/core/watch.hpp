#pragma once
// A single-value watch channel: the sender replaces the value, every receiver can read the newest
// one and wait until it changes after what it last saw.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/completion.hpp"

namespace corvella {

namespace detail {
template <class T>
struct WatchState {
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  // Each waiter gets true on a change, false when the sender is gone.
  std::vector<boost::asio::any_completion_handler<void(bool)>> waiters;

  explicit WatchState(T v) : value(std::move(v)) {}

  void wake_all(std::unique_lock<std::mutex>& lock, bool changed) {
    std::vector<boost::asio::any_completion_handler<void(bool)>> ws;
    ws.swap(waiters);
    lock.unlock();
    for (auto& h : ws) {
      complete_later(std::move(h), changed);
    }
  }
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mutex);
    seen_ = s_->version;
  }

  // A copy of the newest value; marks it as seen.
  T borrow_and_update() {
    std::lock_guard lock(s_->mutex);
    seen_ = s_->version;
    return s_->value;
  }
  T borrow() const {
    std::lock_guard lock(s_->mutex);
    return s_->value;
  }
  bool has_changed() const {
    std::lock_guard lock(s_->mutex);
    return s_->version != seen_;
  }

  // Waits until a value newer than the last seen one is sent; completes with false when the
  // sender is gone. The new value is marked as seen.
  template <class Token>
  auto async_changed(Token&& token) {
    return boost::asio::async_initiate<Token, void(bool)>(
        [this](auto handler) {
          std::unique_lock lock(s_->mutex);
          if (s_->version != seen_ || s_->closed) {
            bool changed = s_->version != seen_;
            seen_ = s_->version;
            lock.unlock();
            detail::complete_later(std::move(handler), changed);
            return;
          }
          auto* self = this;
          // The waiter resumes on its own executor (a strand, say), not on the sender's thread.
          auto executor = boost::asio::get_associated_executor(handler);
          s_->waiters.emplace_back(boost::asio::bind_executor(
              executor, [self, h = std::move(handler)](bool changed) mutable {
                if (changed) {
                  std::lock_guard l(self->s_->mutex);
                  self->seen_ = self->s_->version;
                }
                std::move(h)(changed);
              }));
        },
        token);
  }

 private:
  std::shared_ptr<detail::WatchState<T>> s_;
  std::uint64_t seen_ = 0;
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
