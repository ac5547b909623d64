// What each system's half of the harness (child_process_posix.cpp, child_process_windows.cpp)
// gives its shared part (child_process.cpp).
#pragma once

#include "child_process.hpp"

namespace host {

// Starts the target once with `launch` and waits for it to end or for its time limit.
Finished run_once(const Launch& launch);

}  // namespace host
