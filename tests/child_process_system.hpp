// What each system's half of the harness (child_process_posix.cpp, child_process_windows.cpp)
// gives its shared part (child_process.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "child_process.hpp"

namespace host {

// Writes `launch.input` with `write_some`, in the launch's writes or chunks with its pauses
// between them, counting into `written` what the child took; `before_last_write`, when
// given, is called once the last write is due. `write_some` writes some of the bytes it is
// given and says how many; 0 when the child has closed its standard input. Given no bytes, it
// makes a write of no bytes.
void feed(const Launch& launch, std::size_t& written,
          const std::function<std::size_t(std::string_view)>& write_some,
          const std::function<void()>& before_last_write = {});

// Starts the target (or `launch.executable`) once with `launch` and waits for it to end or for its time limit.
Finished run_once(const Launch& launch);

}  // namespace host
