#pragma once
// The asynchronous run time: one io_context served by worker threads, a pool for blocking jobs,
// and helpers to spawn coroutines that log instead of swallowing their exceptions.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <exception>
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

class Runtime {
 public:
  // Worker count 0 means one per hardware thread.
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking() { return blocking_; }

  // Stops the io_context and the blocking pool and joins every thread. Idempotent.
  void stop();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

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
