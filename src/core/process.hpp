#pragma once
// Child processes started without a shell and never waited for.
#include <string>
#include <vector>

namespace corvella {

// Starts `argv[0]` (looked up in PATH) with the arguments; standard output and error go to the
// null device, standard input is inherited, no other descriptor is passed on, and the child gets
// default signal dispositions. Returns false when the program could not be started.
bool spawn_detached_process(const std::vector<std::string>& argv);

}  // namespace corvella
