#pragma once
// The start-up sequence: logging, configuration, the shared objects, the remote-control services
// and finally the window, whose loop runs on the calling thread until the window closes.
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/runtime.hpp"

namespace corvella {

Status run_startup(Runtime& runtime);

}  // namespace corvella
