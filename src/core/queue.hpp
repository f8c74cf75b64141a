#pragma once
// An unbounded multi-producer, single-consumer queue. Senders are cheap copies; the queue closes
// for the receiver once every sender is gone, and for senders once the receiver is gone. A wait
// still pending when its run time shuts down is destroyed with its coroutine (core/parked.hpp).
#include <boost/asio/async_result.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/parked.hpp"

namespace corvella {

namespace detail {
template <class T>
struct QueueState {
  std::mutex mutex;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::shared_ptr<ParkedHandler<std::optional<T>>> waiter;

  // Hands the next item (or the end of the queue) to a pending waiter; called with the lock held,
  // completes after unlocking. An item stays queued when its waiter has been dropped.
  void wake(std::unique_lock<std::mutex>& lock) {
    if (!waiter) return;
    if (items.empty() && senders > 0) return;
    auto handler = waiter->take();
    waiter.reset();
    if (!handler) return;
    std::optional<T> value;
    if (!items.empty()) {
      value.emplace(std::move(items.front()));
      items.pop_front();
    }
    lock.unlock();
    complete_later(std::move(*handler), std::move(value));
  }
};
}  // namespace detail

template <class T>
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) { attach(); }
  QueueSender(const QueueSender& o) : s_(o.s_) { attach(); }
  QueueSender(QueueSender&& o) noexcept : s_(std::move(o.s_)) {}
  QueueSender& operator=(QueueSender o) {
    std::swap(s_, o.s_);
    return *this;
  }
  ~QueueSender() { detach(); }

  // Queues the value; when the receiver is gone the value is handed back.
  std::optional<T> send(T value) const {
    std::unique_lock lock(s_->mutex);
    if (!s_->receiver_alive) return value;
    s_->items.push_back(std::move(value));
    s_->wake(lock);
    return std::nullopt;
  }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  void detach() {
    if (!s_) return;
    std::unique_lock lock(s_->mutex);
    --s_->senders;
    s_->wake(lock);
  }
  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> s) : s_(std::move(s)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&&) noexcept = default;
  ~QueueReceiver() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->receiver_alive = false;
    s_->items.clear();
  }

  // The next queued value without waiting.
  std::optional<T> try_recv() {
    std::lock_guard lock(s_->mutex);
    if (s_->items.empty()) return std::nullopt;
    T v = std::move(s_->items.front());
    s_->items.pop_front();
    return v;
  }

  // Waits for the next value; completes with nothing once the queue is empty and every sender
  // is gone. One wait at a time.
  template <class Token>
  auto async_recv(Token&& token) {
    return boost::asio::async_initiate<Token, void(std::optional<T>)>(
        [s = s_](auto handler) {
          auto parked = detail::ParkedHandler<std::optional<T>>::park(std::move(handler));
          std::unique_lock lock(s->mutex);
          s->waiter = std::move(parked);
          s->wake(lock);
        },
        token);
  }

 private:
  std::shared_ptr<detail::QueueState<T>> s_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_unbounded_queue() {
  auto s = std::make_shared<detail::QueueState<T>>();
  return {QueueSender<T>(s), QueueReceiver<T>(s)};
}

}  // namespace corvella
