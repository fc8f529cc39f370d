#pragma once

// Child processes started by absolute path with an argument vector (no shell), with optional
// pipes to their standard streams. A ChildProcess that goes away kills and reaps its process, so
// no zombie is ever left behind. Writes to a child that has gone fail with an error instead of
// raising SIGPIPE.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace torvel {

struct ChildProcessOptions {
  std::filesystem::path program;       // must be absolute
  std::vector<std::string> arguments;  // after the program name
  // Added to (or replacing in) the parent's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  std::optional<std::filesystem::path> working_directory;
  // Streams that are not piped are connected to /dev/null.
  bool pipe_stdin = false;
  bool pipe_stdout = false;
  bool pipe_stderr = false;
  // Bound on one line read from the child's output.
  std::size_t max_line_bytes = 16 * 1024 * 1024;
};

struct ExitStatus {
  std::optional<int> code;    // set when the process exited
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code == 0; }
};

// The read end of a child's output. One reader per pipe; move it to the thread that reads.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(int fd, std::size_t max_line_bytes = 16 * 1024 * 1024);
  PipeReader(PipeReader&&) noexcept;
  PipeReader& operator=(PipeReader&&) noexcept;
  ~PipeReader();

  // The next line without its "\n" (or "\r\n"); nothing at the end of the stream. A last line
  // without a line break is still returned. Fails on time-out (ErrorKind::Timeout), on a line
  // longer than the bound, or on a read error.
  Result<std::optional<std::string>> read_line(
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // Everything up to the end of the stream.
  Result<std::string> read_to_end();
  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  Result<bool> fill(std::optional<std::chrono::steady_clock::time_point> deadline);
  int fd_ = -1;
  std::size_t max_line_bytes_ = 0;
  std::string buffer_;
  bool at_end_ = false;
};

// The write end of a child's standard input.
class PipeWriter {
 public:
  PipeWriter() = default;
  explicit PipeWriter(int fd);
  PipeWriter(PipeWriter&&) noexcept;
  PipeWriter& operator=(PipeWriter&&) noexcept;
  ~PipeWriter();

  Result<void> write(std::string_view bytes);
  // The line and one "\n".
  Result<void> write_line(std::string_view line);
  bool is_open() const { return fd_ >= 0; }
  // Closing tells the child that no more input comes.
  void close();

 private:
  int fd_ = -1;
};

struct ChildProcessState;

class ChildProcess {
 public:
  static Result<ChildProcess> start(ChildProcessOptions options);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const;
  const std::filesystem::path& program() const { return program_; }

  // The pipes that were asked for; each may be moved out to another thread.
  PipeWriter& stdin_pipe() { return stdin_; }
  PipeReader& stdout_pipe() { return stdout_; }
  PipeReader& stderr_pipe() { return stderr_; }

  // The exit status when the process has ended, without waiting.
  std::optional<ExitStatus> try_wait();
  // Waits at most `timeout`; nothing when the process still runs.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  ExitStatus wait();
  // Ends the process at once (SIGKILL) and reaps it.
  ExitStatus kill();
  // Asks the process to end (SIGTERM), waits at most `grace`, then kills it.
  ExitStatus terminate(std::chrono::milliseconds grace);

 private:
  ChildProcess();

  std::filesystem::path program_;
  PipeWriter stdin_;
  PipeReader stdout_;
  PipeReader stderr_;
  std::unique_ptr<ChildProcessState> process_;
};

}  // namespace torvel
