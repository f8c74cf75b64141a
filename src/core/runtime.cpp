#include "core/runtime.hpp"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <pthread.h>

#include "core/logging.hpp"

namespace corvella {

void log_task_exception(std::string_view what, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log::get("corvella")->error("{} failed: {}", what, e.what());
  } catch (...) {
    log::get("corvella")->error("{} failed", what);
  }
}

namespace {

// An io_context whose pending work can be destroyed before the context itself.
class WorkerContext : public asio::io_context {
 public:
  WorkerContext() : io_context(1) {}  // one thread: the scheduler needs no wake-ups between threads
  void destroy_pending_work() { shutdown(); }
};

}  // namespace

// The io_contexts of one run time, each run by one thread.
struct Runtime::Workers {
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;

  std::vector<std::unique_ptr<WorkerContext>> contexts;
  std::vector<Guard> guards;
  std::atomic<std::size_t> next{0};

  asio::any_io_executor pick() {
    std::size_t i = next.fetch_add(1, std::memory_order_relaxed) % contexts.size();
    return contexts[i]->get_executor();
  }
};

namespace {

// Ties each io_context of a run time to its siblings, so that next_worker() finds them from any
// executor of the run time.
class WorkerGroupService final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit WorkerGroupService(asio::execution_context& owner) : service(owner) {}
  void set_group(Runtime::Workers* group) { group_ = group; }
  Runtime::Workers* group() const { return group_; }

 private:
  void shutdown() override {}
  Runtime::Workers* group_ = nullptr;
};

std::thread start_default(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace

Runtime::Runtime(unsigned workers, unsigned blocking_threads, ThreadStarter start_thread)
    : group_(std::make_shared<Workers>()) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  if (!start_thread) start_thread = start_default;
  group_->contexts.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    auto& io = *group_->contexts.emplace_back(std::make_unique<WorkerContext>());
    asio::use_service<WorkerGroupService>(io).set_group(group_.get());
    group_->guards.emplace_back(asio::make_work_guard(io));
  }
  try {
    workers_.reserve(workers);
    for (auto& io : group_->contexts) {
      WorkerContext* context = io.get();
      workers_.push_back(start_thread([context] {
        ::pthread_setname_np(::pthread_self(), "corvella-io");  // for top, perf and gdb
        log::prepare_thread();                                  // a crash here is logged too
        context->run();
      }));
    }
    // The pool's threads are ours, so that they start like the workers.
    auto& pool = blocking_.emplace(0);
    for (unsigned i = 0; i < blocking_threads; ++i) {
      pool_threads_.push_back(start_thread([&pool] {
        ::pthread_setname_np(::pthread_self(), "corvella-block");
        log::prepare_thread();
        pool.attach();
      }));
    }
  } catch (...) {
    stop();
    throw;
  }
}

Runtime::~Runtime() { stop(); }

asio::any_io_executor Runtime::executor() { return group_->pick(); }

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  group_->guards.clear();
  for (auto& io : group_->contexts) io->stop();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
  // A task of one worker may hold objects of another (a socket, a timer): every worker's pending
  // work is destroyed while all of them still exist. Asio hands the unwinding of a destroyed
  // coroutine to the coroutine's own executor, so a second pass destroys what the first one
  // handed over.
  for (int pass = 0; pass < 2; ++pass) {
    for (auto& io : group_->contexts) io->destroy_pending_work();
  }
  if (blocking_) {
    blocking_->stop();
    for (auto& t : pool_threads_) {
      if (t.joinable()) t.join();
    }
    pool_threads_.clear();
    blocking_->join();
  }
}

asio::any_io_executor next_worker(const asio::any_io_executor& current) {
  asio::execution_context& context = asio::query(current, asio::execution::context);
  if (!asio::has_service<WorkerGroupService>(context)) return current;
  Runtime::Workers* group = asio::use_service<WorkerGroupService>(context).group();
  return group ? group->pick() : current;
}

}  // namespace corvella
