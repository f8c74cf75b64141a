#pragma once
// The process's own limits, and child processes started without a shell, and their orderly end.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace corvella {

// Raises the soft limit on open file descriptors to the hard limit, so that the network services
// can hold many client connections at once (the usual soft limit is 1024). Gives the soft limit
// in force afterwards.
std::uint64_t raise_open_file_limit();

// Starts `argv[0]` (looked up in PATH) with the arguments; standard output and error go to
// `output` (a descriptor of ours, for instance a pipe's writing end) or, when it is -1, to the
// null device; standard input is inherited, no other descriptor is passed on, and the child gets
// default signal dispositions. Gives the child's process id, or why it could not be started.
Result<pid_t> spawn_child_process(const std::vector<std::string>& argv, int output = -1);

// Sends SIGTERM and reaps the child; one that is still there after `grace` is killed.
void stop_child_process(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(2));

}  // namespace corvella
