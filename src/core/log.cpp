#include "core/log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

  // Called with the sink mutex held.
  void write(const std::string& line) {
    follow_path();
    if (size_ > 0 && size_ + line.size() > options_.max_file_bytes) restart();
    if (fd_ < 0) return;
    std::size_t written = 0;
    while (written < line.size()) {
      ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // nowhere to report a failing log; drop the rest of the line
      written += static_cast<std::size_t>(n);
    }
    size_ += written;
  }

 private:
  // The full file becomes the one previous file ("torvel.log.1", replacing the one before), so
  // the hour before a fault is still there to read; only the user can read either. Of two
  // processes that reach the limit at once (a second start handing over to the running one), the
  // one holding the file's lock puts it aside; the other then finds the new file at the path.
  void restart() {
    if (fd_ >= 0) {
      (void)::flock(fd_, LOCK_EX);
      if (!size_at_path()) {
        open_path();
        return;
      }
      (void)::fchmod(fd_, 0600);
    }
    const std::string previous = options_.path.string() + ".1";
    if (::rename(options_.path.c_str(), previous.c_str()) != 0) ::unlink(options_.path.c_str());
    open_path();  // closes the one put aside, and with it the lock
  }

  // The open file's size; nothing when the path names another file by now, or none.
  std::optional<std::size_t> size_at_path() const {
    struct stat open_file {};
    struct stat named {};
    if (fd_ < 0 || ::fstat(fd_, &open_file) != 0 || ::stat(options_.path.c_str(), &named) != 0 ||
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
    fd_ = ::open(options_.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct stat info {};
    size_ = fd_ >= 0 && ::fstat(fd_, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
  }

  LogFileOptions options_;
  int fd_;
  std::size_t size_;
};

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::unique_ptr<FileSink>& sink_slot() {
  static std::unique_ptr<FileSink> sink;
  return sink;
}

void append_escaped(std::string& out, std::string_view message) {
  for (char c : message) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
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
  int fd = ::open(options.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail(fmt::format("Unable to open the log file {}: {}", options.path.string(),
                            os_error_text(errno)),
                ErrorKind::Io);
  }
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

std::string text_fingerprint(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return fmt::format("len={} hash={:02x}{:02x}{:02x}{:02x}", text.size(), digest[0], digest[1],
                     digest[2], digest[3]);
}

}  // namespace torvel
