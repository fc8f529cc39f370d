/*
 * Starts a program with posix_spawn, talks to it over pipes and tracks it until it has been
 * reaped. Starting builds the pipes, file actions, signal settings, arguments and environment,
 * then hands the parent's pipe ends to a reader or writer object. Reading buffers chunks and cuts
 * them into lines. Waiting, killing and terminating share one process state, whose mutex guards
 * reaping and signalling so that a signal goes only to a child not yet reaped. Destroying or
 * overwriting the owning object kills a child that still runs.
 */
#include "core/child_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/system_error.h"

extern char** environ;

namespace torvel {

// The running (or reaped) process; the mutex keeps a kill from reaching a pid that was reaped
// and reused. Waiting for the end happens outside the mutex (on the pidfd, which becomes readable
// when the process ends), so a kill from another thread never queues behind a waiter.
struct ChildProcessState {
  std::mutex mutex;
  pid_t pid = -1;
  int pidfd = -1;  // -1 when the kernel offers none: waiting then polls
  // Empty until the child is reaped. Once set, the pid may belong to another process and must not
  // be signalled again.
  std::optional<ExitStatus> status;
  ~ChildProcessState() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

namespace {

// A normal exit fills only the code and a death by signal only the signal, so a caller can tell
// exit code 9 from SIGKILL.
ExitStatus status_from_wait(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// Resetting to -1 makes a second close harmless, which the destructors and explicit close calls
// rely on.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// ---- PipeReader ----

PipeReader::PipeReader(int fd, std::size_t max_line_bytes)
    : fd_(fd), max_line_bytes_(max_line_bytes) {}

// The source is left with -1, so just one object closes the descriptor.
PipeReader::PipeReader(PipeReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      max_line_bytes_(other.max_line_bytes_),
      buffer_(std::move(other.buffer_)),
      at_end_(other.at_end_) {}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before it is overwritten, or it would leak.
    close();
    fd_ = std::exchange(other.fd_, -1);
    max_line_bytes_ = other.max_line_bytes_;
    buffer_ = std::move(other.buffer_);
    at_end_ = other.at_end_;
  }
  return *this;
}

PipeReader::~PipeReader() {
  close();
}

void PipeReader::close() {
  close_fd(fd_);
}

// Reads one chunk; false at the end of the stream.
Result<bool> PipeReader::fill(std::optional<std::chrono::steady_clock::time_point> deadline) {
  // A closed or never connected reader behaves like a stream at its end, not like an error.
  if (fd_ < 0) return false;
  while (true) {
    int wait_ms = -1;
    // The remaining time is worked out anew on each pass, so interruptions by signals don't
    // stretch the deadline. A deadline already passed gives 0: poll then looks once and still
    // accepts output that is waiting. Without a deadline, -1 waits indefinitely.
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    pollfd entry{fd_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0)
      return fail(
          fmt::format("Unable to read from the child process: {}", system_error_text(errno)),
          ErrorKind::Io);
    if (ready == 0) {
      return fail("Timed out waiting for output from the child process.", ErrorKind::Timeout);
    }
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      return fail(
          fmt::format("Unable to read from the child process: {}", system_error_text(errno)),
          ErrorKind::Io);
    }
    // When the last write end closes, poll reports the descriptor as ready and read returns 0,
    // which marks the end.
    if (n == 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// The time-out covers the whole line, however many chunks it takes. After a time-out the partial
// line stays in the buffer, so a later call continues it: "ab" before the time-out and "c\n" after
// it give "abc".
Result<std::optional<std::string>> PipeReader::read_line(
    std::optional<std::chrono::milliseconds> timeout) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout) deadline = std::chrono::steady_clock::now() + *timeout;
  std::size_t searched = 0;
  while (true) {
    const std::size_t newline = buffer_.find('\n', searched);
    if (newline != std::string::npos) {
      // Bytes after the line break stay for the next call: "a\r\nb" returns "a" and keeps "b".
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    // The bytes so far hold no line break, so the next search starts at the new ones instead of
    // scanning a long line again.
    searched = buffer_.size();
    // A limit of 0 switches the check off. It runs only while no line break has been found, and it
    // keeps a child that never ends its line from growing the buffer without bound.
    if (max_line_bytes_ > 0 && buffer_.size() > max_line_bytes_) {
      buffer_.clear();
      return fail(
          fmt::format("A line from the child process is longer than {} bytes.", max_line_bytes_),
          ErrorKind::InvalidInput);
    }
    // A last line without a line break is still delivered once; the call after that returns an
    // empty optional, which is how the caller sees the end.
    if (at_end_) {
      if (buffer_.empty()) return std::optional<std::string>();
      std::string last = std::move(buffer_);
      buffer_.clear();
      return std::optional<std::string>(std::move(last));
    }
    auto more = fill(deadline);
    if (!more) return fail(more.error());
    if (!*more) at_end_ = true;
  }
}

// The result begins with whatever earlier read_line calls left in the buffer. There is no
// time-out, so this blocks while any process still holds the pipe's write end open.
Result<std::string> PipeReader::read_to_end() {
  while (!at_end_) {
    auto more = fill(std::nullopt);
    if (!more) return fail(more.error());
    if (!*more) at_end_ = true;
  }
  return std::exchange(buffer_, std::string());
}

// ---- PipeWriter ----

PipeWriter::PipeWriter(int fd) : fd_(fd) {}
PipeWriter::PipeWriter(PipeWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}
PipeWriter::~PipeWriter() {
  close();
}
// Closing the parent's write end is what lets the child see the end of its input.
void PipeWriter::close() {
  close_fd(fd_);
}

// Blocks while the pipe is full, until the child reads. After an error, part of the bytes may
// already have been delivered.
Result<void> PipeWriter::write(std::string_view bytes) {
  if (fd_ < 0) return fail("The child process's input is closed.", ErrorKind::Io);
  // Block SIGPIPE on this thread for the write, so a child that has gone gives EPIPE instead of
  // ending this process; a SIGPIPE raised by the write is taken back before unblocking.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was pending before this call is not ours to take, so it is noted here and left
  // in place below.
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);

  int error_number = 0;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept because the signal calls that follow may change errno before the message is built.
      error_number = errno;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (error_number == EPIPE && !already_pending) {
    // A zero time-out only collects a signal that is already pending and doesn't wait for one.
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (error_number != 0) {
    return fail(
        fmt::format("Unable to write to the child process: {}", system_error_text(error_number)),
        ErrorKind::Io);
  }
  return {};
}

// Text and line break go out in a single write call, so a failure isn't split over two calls.
Result<void> PipeWriter::write_line(std::string_view line) {
  std::string with_break;
  with_break.reserve(line.size() + 1);
  with_break.append(line);
  with_break += '\n';
  return write(with_break);
}

// ---- ChildProcess ----

namespace {

// One reap attempt, blocking or not; the caller holds the process mutex.
void reap_locked(ChildProcessState& process, bool block) {
  // After a reap the pid must not be waited for again, as it may have been reused. A pid of -1
  // would make waitpid take any child of this process.
  if (process.status || process.pid <= 0) return;
  int raw = 0;
  while (true) {
    const pid_t done = ::waitpid(process.pid, &raw, block ? 0 : WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done == process.pid) {
      process.status = status_from_wait(raw);
    } else if (done < 0) {
      process.status = ExitStatus{};  // reaped elsewhere (ECHILD): the status is unknown
    }
    // With WNOHANG and a running child waitpid returns 0, and the status stays empty.
    return;
  }
}

// Waits, without the process mutex, until the process has ended or the deadline has passed;
// true when it has ended (it may still need reaping).
bool wait_for_end(ChildProcessState& process,
                  std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    {
      std::lock_guard lock(process.mutex);
      // Reaping comes before the deadline check, so a time-out of 0 still notices a child that has
      // already ended.
      reap_locked(process, false);
      if (process.status) return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (deadline && now >= *deadline) return false;
    // Without a pidfd the pauses double from 1 ms (1, 2, 4, 8, 16, 32) and stay at 50 ms, so short
    // runs are noticed quickly and long ones cost little.
    auto slice = std::chrono::milliseconds(process.pidfd >= 0 ? 1000 : pause.count());
    if (deadline) {
      // Rounded up: 0.3 ms left becomes 1 ms. Rounding down would give 0 and spin until the
      // deadline.
      slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
    }
    if (process.pidfd >= 0) {
      // Bounded slices, so that a reap by another thread is noticed even if no event comes.
      pollfd entry{process.pidfd, POLLIN, 0};
      ::poll(&entry, 1, static_cast<int>(slice.count()));
    } else {
      std::this_thread::sleep_for(slice);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
}

// Frees the spawn structures on each way out of start, the failed ones included.
struct SpawnResources {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnResources() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnResources() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// Owns both ends until one is handed over by exchanging it for -1; what remains is closed on
// leaving start. The child's ends must close in the parent, because a leftover write end would
// keep the reader from ever seeing the end of the output.
struct PipeEnds {
  int fds[2] = {-1, -1};  // read end, write end
  int& read_end() { return fds[0]; }
  int& write_end() { return fds[1]; }
  ~PipeEnds() {
    close_fd(fds[0]);
    close_fd(fds[1]);
  }
};

// An addition replaces the inherited entry whose name matches exactly: with LANG=C added, an
// inherited LANG=de is dropped and LANG=C goes at the end.
std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [added_name, value] : additions)
      replaced = replaced || added_name == name;
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : additions)
    entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace

// Options are checked before anything is created. A stream that isn't piped is connected to
// /dev/null rather than to the parent's own stream.
Result<ChildProcess> ChildProcess::start(ChildProcessOptions options) {
  const std::string program = options.program.string();
  if (!options.program.is_absolute()) {
    return fail(fmt::format("The program path {} is not absolute.", program),
                ErrorKind::InvalidInput);
  }
  for (const auto& [name, value] : options.environment) {
    // An "=" in the name would move the split between name and value, and a zero byte would cut
    // the entry short, since the child receives C strings.
    if (name.empty() || name.find('=') != std::string::npos ||
        name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
      return fail(fmt::format("The environment variable name {} is not valid.", name),
                  ErrorKind::InvalidInput);
    }
  }
  auto spawn_error = [&](int error_number) {
    return fail(fmt::format("Unable to start {}: {}", program, system_error_text(error_number)),
                error_number == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
  };

  PipeEnds in, out, err;
  // Close-on-exec keeps these ends out of programs started at the same time by other threads. The
  // copies that dup2 makes on descriptors 0 to 2 don't carry the flag, so they stay open in the
  // child.
  if (options.pipe_stdin && ::pipe2(in.fds, O_CLOEXEC) != 0) return spawn_error(errno);
  if (options.pipe_stdout && ::pipe2(out.fds, O_CLOEXEC) != 0) return spawn_error(errno);
  if (options.pipe_stderr && ::pipe2(err.fds, O_CLOEXEC) != 0) return spawn_error(errno);

  SpawnResources spawn;
  auto connect = [&](bool piped, int child_end, int target, int null_flags) {
    if (piped) {
      posix_spawn_file_actions_adddup2(&spawn.actions, child_end, target);
    } else {
      posix_spawn_file_actions_addopen(&spawn.actions, target, "/dev/null", null_flags, 0);
    }
  };
  connect(options.pipe_stdin, in.read_end(), STDIN_FILENO, O_RDONLY);
  connect(options.pipe_stdout, out.write_end(), STDOUT_FILENO, O_WRONLY);
  connect(options.pipe_stderr, err.write_end(), STDERR_FILENO, O_WRONLY);
  // No descriptor of ours beyond the three streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
  if (options.working_directory) {
    posix_spawn_file_actions_addchdir_np(&spawn.actions, options.working_directory->c_str());
  }

  // A new program inherits the signal mask and the ignored signals. The child starts with nothing
  // blocked and the listed signals at their defaults, so that a SIGTERM can end it even if this
  // process ignores or blocks it.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  for (int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) {
    sigaddset(&default_signals, signal_number);
  }
  posix_spawnattr_setsigmask(&spawn.attributes, &no_signals);
  posix_spawnattr_setsigdefault(&spawn.attributes, &default_signals);
  posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The strings are all in place before pointers to them are taken; a later push_back could move
  // them and leave the pointers dangling. They must also outlive the spawn call.
  std::vector<std::string> argument_texts;
  argument_texts.push_back(program);
  for (auto& argument : options.arguments)
    argument_texts.push_back(std::move(argument));
  std::vector<char*> argv;
  for (auto& argument : argument_texts)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_texts = merged_environment(options.environment);
  std::vector<char*> envp;
  for (auto& entry : environment_texts)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes,
                               argv.data(), envp.data());
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) return spawn_error(rc);

  ChildProcess child;
  child.program_ = options.program;
  child.process_ = std::make_unique<ChildProcessState>();
  child.process_->pid = pid;
  // Not reaped yet, so the pid still names our child.
  // (Called through syscall(): the C library's header of this release lacks C++ linkage.)
  child.process_->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // The exchange passes ownership on, so the pipe pair's destructor doesn't close the end the
  // child object now uses.
  if (options.pipe_stdin) child.stdin_ = PipeWriter(std::exchange(in.write_end(), -1));
  if (options.pipe_stdout)
    child.stdout_ = PipeReader(std::exchange(out.read_end(), -1), options.max_line_bytes);
  if (options.pipe_stderr)
    child.stderr_ = PipeReader(std::exchange(err.read_end(), -1), options.max_line_bytes);
  return child;
}

ChildProcess::ChildProcess() = default;
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before its state is replaced; otherwise it would
    // run on with no owner.
    if (process_) kill();
    program_ = std::move(other.program_);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    process_ = std::move(other.process_);
  }
  return *this;
}

// Kills a running child and waits for it, so neither a stray process nor a zombie remains. To let
// a child finish by itself, wait for it before the object goes away.
ChildProcess::~ChildProcess() {
  if (process_) kill();
}

// The number stays the same after the child is reaped, so it serves for display but not for
// sending signals.
pid_t ChildProcess::pid() const {
  return process_ ? process_->pid : -1;
}

// Empty while the child runs. An object without a process gives a default status at once, as the
// other waiting methods do.
std::optional<ExitStatus> ChildProcess::try_wait() {
  if (!process_) return ExitStatus{};
  std::lock_guard lock(process_->mutex);
  reap_locked(*process_, false);
  return process_->status;
}

// Empty on time-out, and the child keeps running; ending it is left to the caller.
std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (!process_) return ExitStatus{};
  if (!wait_for_end(*process_, std::chrono::steady_clock::now() + timeout)) return std::nullopt;
  std::lock_guard lock(process_->mutex);
  return process_->status;
}

// A child blocked on a full output pipe doesn't end, so piped output must be read before or during
// this wait.
ExitStatus ChildProcess::wait() {
  if (!process_) return ExitStatus{};
  wait_for_end(*process_, std::nullopt);
  std::lock_guard lock(process_->mutex);
  // Without a deadline the wait returns only once the status is set, so it can be read here.
  return *process_->status;
}

ExitStatus ChildProcess::kill() {
  if (!process_) return ExitStatus{};
  // Held from the check through the signal to the reap, so no other thread can reap the child in
  // between and free its pid.
  std::lock_guard lock(process_->mutex);
  reap_locked(*process_, false);
  if (!process_->status) {
    ::kill(process_->pid, SIGKILL);
    reap_locked(*process_, true);
  }
  // If the child had already ended, this is its own exit status and no signal was sent.
  return *process_->status;
}

// Asks with SIGTERM first and uses SIGKILL only when the grace time runs out.
ExitStatus ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (!process_) return ExitStatus{};
  {
    // The lock ends with this block because wait_for takes the same mutex, which isn't recursive.
    std::lock_guard lock(process_->mutex);
    reap_locked(*process_, false);
    if (process_->status) return *process_->status;
    ::kill(process_->pid, SIGTERM);
  }
  if (auto status = wait_for(grace)) return *status;
  return kill();
}

}  // namespace torvel
