#pragma once
// The status lock: an asynchronous mutex over the shared PlayerStatus, and beside it the status as
// the last holder of the lock left it. Readers that only report the status take that copy
// without waiting for the lock; it is never older than what the lock would show them once the
// present holder (if any) is done.
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "player/async_mutex.hpp"
#include "player/player_status.hpp"

namespace corvella {

class StatusLock {
  // The status as of the last release of the lock. Written only by holders of the lock.
  struct Published {
    mutable std::mutex mutex;  // held only to copy or swap the pointer
    std::shared_ptr<const PlayerStatus> status;

    explicit Published(const PlayerStatus& initial) : status(std::make_shared<const PlayerStatus>(initial)) {}
    std::shared_ptr<const PlayerStatus> get() const {
      std::lock_guard lock(mutex);
      return status;
    }
    // Called by the holder before it releases the lock; copies only what changed.
    void update(const PlayerStatus& now) {
      if (*get() == now) return;
      auto copy = std::make_shared<const PlayerStatus>(now);
      std::lock_guard lock(mutex);
      status.swap(copy);
    }
  };

 public:
  using Inner = AsyncMutex<PlayerStatus>;

  // Access to the status while the lock is held; publishes the status and releases the lock
  // when destroyed.
  class Guard {
   public:
    Guard(Guard&& o) noexcept : inner_(std::move(o.inner_)), published_(std::move(o.published_)) { o.inner_.reset(); }
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (inner_) published_->update(**inner_);
    }
    PlayerStatus& operator*() const { return **inner_; }
    PlayerStatus* operator->() const { return &**inner_; }

   private:
    friend class StatusLock;
    Guard(Inner::Guard inner, std::shared_ptr<Published> published)
        : inner_(std::move(inner)), published_(std::move(published)) {}
    std::optional<Inner::Guard> inner_;
    std::shared_ptr<Published> published_;
  };

  explicit StatusLock(PlayerStatus initial = {})
      : published_(std::make_shared<Published>(initial)), mutex_(std::move(initial)) {}

  // Takes the lock at once, or gives nothing when it is held.
  std::optional<Guard> try_lock() const {
    auto inner = mutex_.try_lock();
    if (!inner) return std::nullopt;
    return Guard(std::move(*inner), published_);
  }

  // Waits for the lock.
  boost::asio::awaitable<Guard> lock() const {
    auto published = published_;
    auto inner = co_await mutex_.lock();
    co_return Guard(std::move(inner), std::move(published));
  }

  // The status as the last holder of the lock left it, without waiting.
  std::shared_ptr<const PlayerStatus> snapshot() const { return published_->get(); }

 private:
  std::shared_ptr<Published> published_;
  Inner mutex_;
};

}  // namespace corvella
