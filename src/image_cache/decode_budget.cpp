/*
 * Counts bytes under one mutex and parks coroutines whose request does not fit. Both `acquire` and
 * `release` book the bytes through `take` before posting the handler, so the Grant built on
 * resumption only records what is already counted. Destroying or resetting that Grant calls
 * `release`, which admits waiters from the front.
 */
#include "image_cache/decode_budget.hpp"

#include <algorithm>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <utility>
#include <vector>

namespace corvella {

DecodeBudget::Grant& DecodeBudget::Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    // Gives back the bytes held so far; overwriting `budget_` first would leave them counted for
    // good.
    reset();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = other.bytes_;
  }
  return *this;
}

void DecodeBudget::Grant::reset() {
  // The pointer is cleared first, so a second reset or the destructor releases nothing.
  if (budget_ != nullptr) std::exchange(budget_, nullptr)->release(bytes_);
}

void DecodeBudget::take(std::size_t bytes) {
  in_use_ += bytes;
  peak_ = std::max(peak_, in_use_);
}

awaitable<DecodeBudget::Grant> DecodeBudget::acquire(std::size_t bytes) {
  co_await asio::async_initiate<decltype(use_awaitable), void()>(
      [this, bytes](auto handler) {
        std::unique_lock lock(mutex_);
        if (waiters_.empty() && fits(bytes)) {
          take(bytes);
          lock.unlock();
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
          return;
        }
        // Nobody overtakes a waiting decode, so a large one is not starved by small ones.
        asio::any_io_executor ex = asio::get_associated_executor(handler);
        waiters_.push_back(Waiter{bytes, std::move(ex), boost::asio::any_completion_handler<void()>(std::move(handler))});
      },
      use_awaitable);
  co_return Grant(this, bytes);
}

void DecodeBudget::release(std::size_t bytes) {
  std::vector<Waiter> admitted;
  {
    std::lock_guard lock(mutex_);
    in_use_ -= bytes;
    // With limit 64, 50 in use and 30 and 10 waiting, releasing 20 admits the 30 (60 in use); the
    // 10 stays.
    while (!waiters_.empty() && fits(waiters_.front().bytes)) {
      take(waiters_.front().bytes);
      admitted.push_back(std::move(waiters_.front()));
      waiters_.pop_front();
    }
  }
  // Posted after unlocking, so no handler runs under the mutex.
  for (Waiter& w : admitted) asio::post(w.executor, std::move(w.resume));
}

std::size_t DecodeBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

std::size_t DecodeBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

std::size_t DecodeBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace corvella
