#pragma once
// run_task for coroutines without a result.
#include "jellyfin/run_task.hpp"

namespace corvella::testing {

inline awaitable<bool> finished(awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

inline void run_void(Runtime& runtime, awaitable<void> task) { run_task(runtime, finished(std::move(task))); }

}  // namespace corvella::testing
