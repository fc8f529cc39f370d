#pragma once

// The program holds everything the user says, passwords included. Like an ssh agent or a password
// manager, it keeps its memory to itself: no core file is written of it, and no other process of
// the same user may read its memory or trace it (only the superuser, or a debugger that started
// it, still can).

#include "core/result.h"

namespace torvel::platform {

// Marks the calling process so; asked once, first thing at start. Threads and child processes
// started later are covered (a program the process runs is not: exec gives it its own rule).
Result<void> keep_memory_private();

}  // namespace torvel::platform
