/*
 * Clears the process's dumpable flag, so the kernel writes no core dump and unprivileged processes
 * cannot attach with ptrace.
 */
#include <sys/prctl.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/system_error.h"
#include "platform/memory_privacy.h"

namespace torvel::platform {

Result<void> keep_memory_private() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    return fail(
        fmt::format("The program could not keep its memory private: {}", system_error_text(errno)));
  }
  return {};
}

}  // namespace torvel::platform
