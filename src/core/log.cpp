#include "core/log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/file_io.h"
#include "core/time_text.h"

namespace torvel {
namespace {

bool target_matches(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

void append_escaped(std::string& out, std::string_view message);

std::string escaped(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

// Opens the log file at `path` for appending: only a regular file with no other name, never
// through a symlink (the program may run as root in the user's folders, where a link could point
// at any file). Anything else found there (a symlink, a FIFO, a folder, a file with a second
// name) is moved aside for the user to see, with one line on stderr, and a fresh file takes its
// place.
Result<int> open_log_file(const std::filesystem::path& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string_view refused;
    auto opened = open_regular_file(path, kFlags, 0600);
    if (opened) {
      struct stat info {};
      if (::fstat(*opened, &info) == 0 && info.st_nlink <= 1) return *opened;
      ::close(*opened);
      refused = "a file with a second name";
    } else if (opened.error().message == kNotARegularFile) {
      refused = "not a regular file";
    } else if (opened.error().message == os_error_text(EISDIR)) {
      refused = "a folder";
    } else if (opened.error().message == os_error_text(ELOOP)) {
      refused = "a symbolic link";
    } else {
      return fail(opened.error());
    }
    auto moved = set_aside_damaged_file(path);
    if (!moved) {
      std::fprintf(stderr, "log file %s is %s and cannot be moved aside: %s\n",
                   escaped(path.string()).c_str(), refused.data(),
                   escaped(moved.error().message).c_str());
      return fail(moved.error());
    }
    std::fprintf(stderr, "log file %s was %s; moved it to %s and started a new one\n",
                 escaped(path.string()).c_str(), refused.data(), escaped(moved->string()).c_str());
  }
  return fail("something other than a file keeps taking its place", ErrorKind::Io);
}

class FileSink {
 public:
  explicit FileSink(LogFileOptions options, int fd, std::size_t size)
      : options_(std::move(options)), fd_(fd), size_(size) {}
  ~FileSink() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  bool enabled(LogLevel level, std::string_view target) const {
    LogLevel minimum = options_.min_level;
    std::size_t best = 0;
    for (const auto& [prefix, level_for_target] : options_.target_min_levels) {
      if (prefix.size() >= best && target_matches(target, prefix)) {
        best = prefix.size();
        minimum = level_for_target;
      }
    }
    return static_cast<int>(level) <= static_cast<int>(minimum);
  }

  // Called with the sink mutex held. Never waits on another process: when the full file cannot
  // be put aside (the folder refuses, another process holds the file's lock) the file grows at
  // most a little past its limit, later lines are dropped and counted, and another attempt comes
  // only after as many bytes again were offered, so a line costs no lock, rename or reopen.
  void write(const std::string& line) {
    follow_path();
    if (size_ > 0 && size_ + line.size() > options_.max_file_bytes && rotation_due()) {
      if (auto failure = restart()) {
        if (!blocked_) blocked_reason_ = std::move(*failure);
        blocked_ = true;
        offered_since_attempt_ = 0;
      }
    }
    if (fd_ < 0 || (size_ > 0 && size_ + line.size() > ceiling())) {
      // Said once, in the file itself, the first time a line is lost for it.
      if (fd_ >= 0 && !blocked_reason_.empty()) {
        append(format_log_line(static_cast<std::int64_t>(now_unix_ms()), LogLevel::Warn,
                               kDiagnosticsTarget,
                               fmt::format("log file full and not put aside: {}; later lines "
                                           "are dropped until it can be",
                                           blocked_reason_)));
        blocked_reason_.clear();
      }
      ++dropped_lines_;
      offered_since_attempt_ += line.size();
      return;
    }
    if (dropped_lines_ > 0) {
      append(format_log_line(static_cast<std::int64_t>(now_unix_ms()), LogLevel::Warn,
                             kDiagnosticsTarget,
                             fmt::format("log lines dropped count={}", dropped_lines_)));
      dropped_lines_ = 0;
    }
    append(line);
  }

 private:
  // How far past its limit a file that cannot be put aside may grow, and how many bytes of lines
  // pass between two attempts to put it aside.
  std::size_t slack() const { return std::max<std::size_t>(options_.max_file_bytes / 8, 1); }
  std::size_t ceiling() const { return options_.max_file_bytes + slack(); }
  bool rotation_due() const { return !blocked_ || offered_since_attempt_ >= slack(); }

  void append(const std::string& line) {
    std::size_t written = 0;
    while (written < line.size()) {
      ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // nowhere to report a failing log; drop the rest of the line
      written += static_cast<std::size_t>(n);
    }
    size_ += written;
    offered_since_attempt_ += line.size();
  }

  // The full file becomes the one previous file ("torvel.log.1", replacing the one before), so
  // the hour before a fault is still there to read; only the user can read either. Of two
  // processes that reach the limit at once (a second start handing over to the running one), the
  // one holding the file's lock puts it aside; the other writes on meanwhile and then finds the
  // new file at the path. Nothing, or why the file stays.
  std::optional<std::string> restart() {
    if (fd_ >= 0) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) return "another process holds its lock";
      if (!size_at_path()) {
        open_path();
        return std::nullopt;
      }
      (void)::fchmod(fd_, 0600);
    }
    const std::string previous = options_.path.string() + ".1";
    if (::rename(options_.path.c_str(), previous.c_str()) != 0) {
      int error = errno;
      // Something other than a file holds the previous file's name: it is kept aside for the
      // user rather than the full log lost.
      struct stat named {};
      if (::lstat(previous.c_str(), &named) == 0 && !S_ISREG(named.st_mode) &&
          set_aside_damaged_file(previous)) {
        error = ::rename(options_.path.c_str(), previous.c_str()) == 0 ? 0 : errno;
      }
      if (error != 0) {
        (void)::flock(fd_, LOCK_UN);
        return fmt::format("the log folder refused a new file: {}", os_error_text(error));
      }
    }
    open_path();  // closes the one put aside, and with it the lock
    return std::nullopt;
  }

  // The open file's size; nothing when the path names another file by now, or none.
  std::optional<std::size_t> size_at_path() const {
    struct stat open_file {};
    struct stat named {};
    if (fd_ < 0 || ::fstat(fd_, &open_file) != 0 || ::lstat(options_.path.c_str(), &named) != 0 ||
        open_file.st_dev != named.st_dev || open_file.st_ino != named.st_ino) {
      return std::nullopt;
    }
    return static_cast<std::size_t>(open_file.st_size);
  }

  // Another process may have written to the file, or put it aside as the previous one: the size
  // counted is the file's own, and lines go on into the file at the path.
  void follow_path() {
    if (auto size = size_at_path()) {
      size_ = *size;
    } else {
      open_path();
    }
  }

  void open_path() {
    if (fd_ >= 0) ::close(fd_);
    auto opened = open_log_file(options_.path);
    fd_ = opened ? *opened : -1;
    struct stat info {};
    size_ = fd_ >= 0 && ::fstat(fd_, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    blocked_ = false;
    blocked_reason_.clear();
    offered_since_attempt_ = 0;
  }

  LogFileOptions options_;
  int fd_;
  std::size_t size_;
  // Set while the full file could not be put aside, until a new file is open.
  bool blocked_ = false;
  std::string blocked_reason_;  // not yet said in the file
  std::size_t offered_since_attempt_ = 0;
  std::size_t dropped_lines_ = 0;
};

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::unique_ptr<FileSink>& sink_slot() {
  static std::unique_ptr<FileSink> sink;
  return sink;
}

// Every record stays one line and no logged value (a path, a device's name) can carry terminal
// controls or reorder the text shown: line breaks and tabs become \n, \r and \t, other control
// characters \xNN, and C1 controls, line and paragraph separators and bidirectional controls
// \u{NNNN}.
void append_escaped(std::string& out, std::string_view message) {
  for (std::size_t i = 0; i < message.size(); ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (byte == 0xc2 && i + 1 < message.size() &&
               static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{{{:04x}}}", static_cast<unsigned char>(message[i + 1]));
      ++i;
    } else if (byte == 0xe2 && i + 2 < message.size()) {
      const auto second = static_cast<unsigned char>(message[i + 1]);
      const auto third = static_cast<unsigned char>(message[i + 2]);
      const unsigned code = 0x2000u | ((second & 0x3fu) << 6) | (third & 0x3fu);
      const bool control =
          (second == 0x80 || second == 0x81) && (third & 0xc0) == 0x80 &&
          ((code >= 0x200e && code <= 0x200f) || (code >= 0x2028 && code <= 0x202e) ||
           (code >= 0x2066 && code <= 0x2069));
      if (control) {
        out += fmt::format("\\u{{{:04x}}}", code);
        i += 2;
      } else {
        out += message[i];
      }
    } else {
      out += message[i];
    }
  }
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "INFO";
}

std::string format_log_line(std::int64_t unix_ms, LogLevel level, std::string_view target,
                            std::string_view message) {
  const CivilTime t = utc_civil_time(unix_ms);
  std::string line =
      fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] ", t.date.year, t.date.month,
                  t.date.day, t.hour, t.minute, t.second, target, log_level_name(level));
  append_escaped(line, message);
  line += '\n';
  return line;
}

bool log_enabled(LogLevel level, std::string_view target) {
  std::lock_guard lock(sink_mutex());
  const auto& sink = sink_slot();
  return sink && sink->enabled(level, target);
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
  std::lock_guard lock(sink_mutex());
  auto& sink = sink_slot();
  if (!sink || !sink->enabled(level, target)) return;
  sink->write(format_log_line(static_cast<std::int64_t>(now_unix_ms()), level, target, message));
}

void log_diagnostic_info(std::string_view message) {
  log_record(LogLevel::Info, kDiagnosticsTarget, message);
}

Result<void> install_log_file(const std::filesystem::path& path) {
  LogFileOptions options;
  options.path = path;
  return install_log_file(std::move(options));
}

Result<void> install_log_file(LogFileOptions options) {
  if (options.path.has_parent_path()) {
    // The log folder lies in the data folder: private to the user when it is created here.
    if (auto made = create_folders(options.path.parent_path(), 0700); !made) {
      return fail(fmt::format("Unable to create the log folder {}: {}",
                              options.path.parent_path().string(), made.error().message),
                  ErrorKind::Io);
    }
  }
  auto opened = open_log_file(options.path);
  if (!opened) {
    return fail(fmt::format("Unable to open the log file {}: {}", options.path.string(),
                            opened.error().message),
                ErrorKind::Io);
  }
  const int fd = *opened;
  struct stat info {};
  std::size_t size = ::fstat(fd, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
  auto sink = std::make_unique<FileSink>(std::move(options), fd, size);
  std::lock_guard lock(sink_mutex());
  sink_slot() = std::move(sink);
  return {};
}

void uninstall_log_sink() {
  std::unique_ptr<FileSink> old;
  std::lock_guard lock(sink_mutex());
  old = std::move(sink_slot());
}

namespace {

struct ActiveStages {
  const StageClock* owner = nullptr;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point last;
};

thread_local ActiveStages active_stages;

}  // namespace

StageClock::StageClock() {
  if (active_stages.owner != nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  active_stages = ActiveStages{this, now, now};
}

StageClock::~StageClock() {
  if (active_stages.owner == this) active_stages = ActiveStages{};
}

std::string format_stage_line(std::string_view phrase, std::chrono::nanoseconds at,
                              std::chrono::nanoseconds step, std::string_view details) {
  const auto ms = [](std::chrono::nanoseconds span) {
    return std::chrono::duration<double, std::milli>(span).count();
  };
  std::string line = fmt::format("{} at_ms={:.3f} step_ms={:.3f}", phrase, ms(at), ms(step));
  if (!details.empty()) {
    line += ' ';
    line += details;
  }
  return line;
}

void log_stage(std::string_view phrase, std::string_view details) {
  if (active_stages.owner == nullptr) return;
  const auto now = std::chrono::steady_clock::now();
  const auto at = now - active_stages.start;
  const auto step = now - active_stages.last;
  active_stages.last = now;
  log_diagnostic_info(format_stage_line(phrase, at, step, details));
}

std::string text_fingerprint(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return fmt::format("len={} hash={:02x}{:02x}{:02x}{:02x}", text.size(), digest[0], digest[1],
                     digest[2], digest[3]);
}

}  // namespace torvel
