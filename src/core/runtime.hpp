#pragma once
// The asynchronous run time: worker threads that each run an io_context of their own, a pool for
// blocking jobs, and helpers to spawn coroutines that log instead of swallowing their exceptions.
//
// A task spawned on a worker's executor runs on that worker's thread from start to end: its
// reads, writes, timers and continuations never hop to another thread, and a worker that has
// work does not wake the others. Tasks are spread over the workers in turn.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvella {

namespace asio = boost::asio;
template <class T = void>
using awaitable = asio::awaitable<T>;
using asio::use_awaitable;

// Logs an exception that escaped a detached task (target corvella).
void log_task_exception(std::string_view what, std::exception_ptr error);

// Starts one thread running `body`; throws std::system_error when the system refuses.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

class Runtime {
 public:
  // Worker count 0 means one per hardware thread. Throws std::system_error when a thread cannot
  // be started; the threads started until then are stopped and joined first.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 4, ThreadStarter start_thread = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The executor of the next worker, in turn.
  asio::any_io_executor executor();
  asio::thread_pool& blocking() { return *blocking_; }
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

  // Stops every worker and the blocking pool and joins their threads. Idempotent.
  void stop();

  struct Workers;

 private:
  std::shared_ptr<Workers> group_;
  std::vector<std::thread> workers_;
  std::optional<asio::thread_pool> blocking_;
  std::vector<std::thread> pool_threads_;
  bool stopped_ = false;
};

// The executor for a new long-lived piece of work such as one client connection: the next worker
// of the run time that `current` belongs to, or `current` itself outside a run time.
asio::any_io_executor next_worker(const asio::any_io_executor& current);

// Fire-and-forget: runs the coroutine on the executor; an exception is logged, never lost.
template <class Executor, class T>
void spawn(Executor&& ex, awaitable<T> task, std::string_view what = "task") {
  asio::co_spawn(std::forward<Executor>(ex), std::move(task),
                 [name = std::string(what)](std::exception_ptr error, auto&&...) {
                   if (error) log_task_exception(name, error);
                 });
}

// Runs a coroutine on the executor and blocks the calling thread until it finishes.
// Never call this from a worker of the same executor.
template <class Executor, class T>
T block_on(Executor&& ex, awaitable<T> task) {
  return asio::co_spawn(std::forward<Executor>(ex), std::move(task), asio::use_future).get();
}

}  // namespace corvella
