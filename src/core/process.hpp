#pragma once
// Child processes started without a shell, and their orderly end.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace corvella {

// Starts `argv[0]` (looked up in PATH) with the arguments; standard output and error go to the
// null device, standard input is inherited, no other descriptor is passed on, and the child gets
// default signal dispositions. Gives the child's process id, or why it could not be started.
Result<pid_t> spawn_child_process(const std::vector<std::string>& argv);

// Sends SIGTERM and reaps the child; one that is still there after `grace` is killed.
void stop_child_process(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(2));

}  // namespace corvella
