/*
 * Runs a Python generator script as a child process to fill a folder with model files, and turns a
 * failed start or exit into a failure of the calling test.
 */
#include "parakeet_fixture.h"

#include <gtest/gtest.h>

#include "core/child_process.h"

namespace torvel::testing {

bool write_parakeet_models(const std::filesystem::path& folder,
                           const std::vector<std::string>& options) {
  ChildProcessOptions child;
  child.program = "/usr/bin/python3";
  child.arguments = {TORVEL_PARAKEET_GENERATOR, folder.string()};
  child.arguments.insert(child.arguments.end(), options.begin(), options.end());
  child.pipe_stderr = true;
  auto process = ChildProcess::start(std::move(child));
  if (!process) {
    ADD_FAILURE() << process.error().message;
    return false;
  }
  // Stderr is drained before the wait, since a child blocked on a full pipe would never exit.
  auto errors = process->stderr_pipe().read_to_end();
  const ExitStatus status = process->wait();
  if (!status.success()) {
    ADD_FAILURE() << "the Parakeet model generator failed: " << (errors ? *errors : "");
    return false;
  }
  return true;
}

}  // namespace torvel::testing
