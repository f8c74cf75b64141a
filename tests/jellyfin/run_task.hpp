#pragma once
// Runs one coroutine to completion from a test's thread, also for results that have no default
// value (co_spawn's future wants one).
#include <optional>
#include <utility>

#include "core/runtime.hpp"

namespace corvella::testing {

template <class T>
awaitable<std::optional<T>> as_optional(awaitable<T> task) {
  co_return co_await std::move(task);
}

template <class T>
T run_task(Runtime& runtime, awaitable<T> task) {
  return std::move(*block_on(runtime.executor(), as_optional(std::move(task))));
}

}  // namespace corvella::testing
