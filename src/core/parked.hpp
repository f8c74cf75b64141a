#pragma once
// Completion handlers parked in our own waiting primitives (queue, watch channel, asynchronous
// lock) until the primitive completes them.
//
// A parked handler usually owns a suspended coroutine, and that coroutine often owns the very
// primitive it waits on (directly or through the objects it holds): left alone, the two keep
// each other alive after the run time has stopped. So every parked handler is also registered
// with the execution context of its executor, which destroys it, uncompleted, when the context
// shuts down (the run time's io_context when it is destroyed). The coroutine's frame goes with
// it and releases what it holds.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/completion.hpp"

namespace corvella::detail {

class Parked {
 public:
  virtual ~Parked() = default;
  // Destroys the handler without completing it.
  virtual void drop() = 0;
};

// The handlers parked by waits whose executor belongs to one execution context.
class ParkedService final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit ParkedService(boost::asio::execution_context& context) : service(context) {}

  void add(const std::shared_ptr<Parked>& parked) {
    {
      std::lock_guard lock(mutex_);
      if (!shut_down_) {
        // Completed waits leave expired entries behind: sweep them now and then.
        if (parked_.size() >= sweep_at_) {
          std::erase_if(parked_, [](const std::weak_ptr<Parked>& w) { return w.expired(); });
          sweep_at_ = 2 * parked_.size() + 16;
        }
        parked_.push_back(parked);
        return;
      }
    }
    parked->drop();  // the context is gone: nothing could ever run the handler
  }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<Parked>> live;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      for (auto& w : parked_) {
        if (auto p = w.lock()) live.push_back(std::move(p));
      }
      parked_.clear();
    }
    for (auto& p : live) p->drop();
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<Parked>> parked_;
  std::size_t sweep_at_ = 16;
  bool shut_down_ = false;
};

// One parked handler of signature void(Args...).
template <class... Args>
class ParkedHandler final : public Parked {
 public:
  using Handler = boost::asio::any_completion_handler<void(Args...)>;

  // Parks the handler and registers it with its executor's execution context.
  template <class H>
  static std::shared_ptr<ParkedHandler> park(H handler) {
    auto ex = boost::asio::get_associated_executor(handler);
    boost::asio::execution_context& context = boost::asio::query(ex, boost::asio::execution::context);
    auto parked = std::make_shared<ParkedHandler>();
    parked->handler_.emplace(std::move(handler));
    boost::asio::use_service<ParkedService>(context).add(parked);
    return parked;
  }

  // Completes the handler on its own executor, never inline. False when it had been dropped (or
  // completed before); the arguments are then destroyed here.
  bool complete(Args... args) {
    std::optional<Handler> h = take();
    if (!h) return false;
    complete_later(std::move(*h), std::move(args)...);
    return true;
  }

  void drop() override {
    std::optional<Handler> gone = take();  // destroyed outside the lock
  }

  // Takes the handler out, to be completed with complete_later; nothing when it has been dropped
  // (or taken before).
  std::optional<Handler> take() {
    // Boost 1.81's any_completion_handler move assignment is broken (it wraps the handler in
    // itself), so handlers are only ever emplaced and reset.
    std::optional<Handler> out;
    std::lock_guard lock(mutex_);
    if (handler_) {
      out.emplace(std::move(*handler_));
      handler_.reset();
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::optional<Handler> handler_;
};

}  // namespace corvella::detail
