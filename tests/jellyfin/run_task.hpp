#pragma once
// Runs one coroutine to completion from a test's thread, with a time limit so that a request the
// fake server never answers fails the test instead of hanging it.
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/runtime.hpp"

namespace corvella::testing {

// co_spawn's future wants a default-constructible result; Result<T> is not.
template <class T>
awaitable<std::optional<T>> as_optional(awaitable<T> task) {
  co_return co_await std::move(task);
}

template <class T>
T run_task(Runtime& runtime, awaitable<T> task, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto done = asio::co_spawn(runtime.executor(), as_optional(std::move(task)), asio::use_future);
  if (done.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task did not finish in time");
  return std::move(*done.get());
}

}  // namespace corvella::testing
