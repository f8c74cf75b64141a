#pragma once
// A budget of memory shared by the decodes in flight. A decode asks for the bytes it will take
// (decode_memory) before it starts and gives them back when it ends; it waits while they do not
// fit beside the decodes already running, first come first served. A decode larger than the whole
// budget waits until none runs and then runs alone, so the peak is the larger of the budget and
// the largest single decode, however many large pictures arrive at once.
//
//   DecodeBudget::Grant grant = co_await budget.acquire(decode_memory(bytes, target));
//   ... decode; the grant gives the bytes back when it goes ...
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/any_completion_handler.hpp>

#include "core/runtime.hpp"

namespace corvella {

class DecodeBudget {
 public:
  explicit DecodeBudget(std::size_t limit) : limit_(limit) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // Bytes held until it goes (or is moved from). The budget must outlive its grants.
  class Grant {
   public:
    Grant() = default;
    Grant(DecodeBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    Grant(Grant&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Grant& operator=(Grant&& other) noexcept;
    ~Grant() { reset(); }
    void reset();

   private:
    DecodeBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // Resumes on the awaiting coroutine's executor once the bytes are granted.
  awaitable<Grant> acquire(std::size_t bytes);

  std::size_t limit() const { return limit_; }
  // Bytes granted now, and the most ever granted at one time.
  std::size_t in_use() const;
  std::size_t peak() const;
  // Decodes waiting for their bytes.
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::size_t bytes;
    asio::any_io_executor executor;  // the waiting coroutine's
    boost::asio::any_completion_handler<void()> resume;
  };

  bool fits(std::size_t bytes) const { return in_use_ == 0 || (bytes <= limit_ && in_use_ + bytes <= limit_); }
  void take(std::size_t bytes);
  void release(std::size_t bytes);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::size_t in_use_ = 0;
  std::size_t peak_ = 0;
  std::deque<Waiter> waiters_;
};

}  // namespace corvella
