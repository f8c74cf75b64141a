#include "core/runtime.hpp"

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

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  workers_.clear();
  blocking_.stop();
  blocking_.join();
}

}  // namespace corvella
