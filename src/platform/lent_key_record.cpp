#include "platform/lent_key_record.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/json/record.h"
#include "core/siphash.h"

namespace torvel::json {

template <>
struct Table<platform::LentKeyCode> {
  using T = platform::LentKeyCode;
  static constexpr auto table =
      record<T>("struct LentKeyCode", required("code", &T::code), required("before", &T::before),
                defaulted("proof", &T::proof));
};

template <>
struct Table<platform::LentKeyRecord> {
  using T = platform::LentKeyRecord;
  static constexpr auto table =
      record<T>("struct LentKeyRecord", required("pid", &T::pid), required("display", &T::display),
                required("keys", &T::keys), defaulted("startTime", &T::start_time),
                defaulted("executable", &T::executable), defaulted("bootId", &T::boot_id));
};

}  // namespace torvel::json

namespace torvel::platform {

std::string display_identity(std::string_view display) {
  const auto colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::string(display);
  std::string_view host = display.substr(0, colon);
  std::string_view number = display.substr(colon + 1);
  if (host == "unix") host = {};
  number = number.substr(0, number.find('.'));
  return std::string(host) + ":" + std::string(number);
}

std::filesystem::path lent_key_record_for_display(const std::filesystem::path& record,
                                                  std::string_view display) {
  std::string name = record.stem().string() + "-";
  for (const char c : display_identity(display)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
    name += plain ? c : '_';
  }
  return record.parent_path() / (name + record.extension().string());
}

std::string lent_key_proof(std::string_view secret, const LentKeyCode& key,
                           const std::vector<std::uint64_t>& lent) {
  std::string message(secret);
  const auto add = [&message](std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8)
      message.push_back(static_cast<char>((value >> shift) & 0xFF));
  };
  message += "lent key";
  add(key.code);
  add(key.before.size());
  for (const auto sym : key.before)
    add(sym);
  add(lent.size());
  for (const auto sym : lent)
    add(sym);
  const std::uint64_t hash = siphash13_zero_key(message);
  // No hash to be had: a proof that everything would match is no proof.
  if (hash == 0) return {};
  return fmt::format("{:016x}", hash);
}

Result<void> write_lent_key_record(const std::filesystem::path& path, const LentKeyRecord& record) {
  if (record.keys.empty()) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) return fail("Unable to remove " + path.string() + ": " + error.message());
    return {};
  }
  if (auto folder = create_folders(path.parent_path()); !folder) return folder;
  // On the disk before the map changes: the X server may be on another machine, whose map
  // outlives a crash of this one.
  return write_file_atomically(path, json::to_json(record), 0600, Durability::MachineCrash);
}

Result<std::optional<LentKeyRecord>> read_lent_key_record(const std::filesystem::path& path) {
  auto text = read_regular_file(path, kLentKeyRecordLimit);
  if (!text) {
    if (text.error().kind == ErrorKind::NotFound) return std::optional<LentKeyRecord>();
    return fail(text.error());
  }
  auto record = json::read_json<LentKeyRecord>(*text);
  if (!record) {
    return fail("Unable to read " + path.string() + ": " + record.error().message,
                ErrorKind::InvalidInput);
  }
  return std::optional<LentKeyRecord>(std::move(*record));
}

bool process_running(std::uint32_t pid) {
  // Numbers past the largest pid would name process groups, or every process, to kill(2).
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  // A process that ended and was not yet waited for is a zombie: state "Z" after the name.
  auto stat = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const auto close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
}

namespace {

// The fields of /proc/<pid>/stat after the program's name, which may hold spaces and brackets:
// field 3 (the state) first.
std::optional<std::vector<std::string>> stat_fields_after_name(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return std::nullopt;
  auto stat = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(stat->substr(close + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;)
    fields.push_back(std::move(field));
  return fields;
}

std::string boot_id() {
  auto id = read_whole_file("/proc/sys/kernel/random/boot_id");
  if (!id) return {};
  while (!id->empty() && (id->back() == '\n' || id->back() == ' '))
    id->pop_back();
  return std::move(*id);
}

// When the process started, on the system clock; nothing when it cannot be told.
std::optional<std::chrono::system_clock::time_point> process_started_at(std::uint32_t pid) {
  const auto ticks = process_start_time(pid);
  const long per_second = ::sysconf(_SC_CLK_TCK);
  auto stat = read_whole_file("/proc/stat");
  if (!ticks || per_second <= 0 || !stat) return std::nullopt;
  const auto line = stat->find("\nbtime ");
  if (line == std::string::npos) return std::nullopt;
  std::int64_t boot_seconds = 0;
  const char* begin = stat->data() + line + 7;
  if (std::from_chars(begin, stat->data() + stat->size(), boot_seconds).ec != std::errc{})
    return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::seconds(boot_seconds)) +
         std::chrono::milliseconds(static_cast<std::int64_t>(*ticks) * 1000 / per_second);
}

}  // namespace

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  auto fields = stat_fields_after_name(pid);
  constexpr std::size_t kStartTime = 22 - 3;  // field 22, counted from the state (field 3)
  if (!fields || fields->size() <= kStartTime) return std::nullopt;
  std::uint64_t start = 0;
  const std::string& text = (*fields)[kStartTime];
  if (std::from_chars(text.data(), text.data() + text.size(), start).ec != std::errc{})
    return std::nullopt;
  return start;
}

std::string process_executable(std::uint32_t pid) {
  std::error_code error;
  std::string path =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  if (error) return {};
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

LentKeyRecord lender_identity() {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  LentKeyRecord record;
  record.pid = pid;
  record.start_time = process_start_time(pid).value_or(0);
  record.executable = process_executable(pid);
  record.boot_id = boot_id();
  return record;
}

bool lender_still_running(const LentKeyRecord& record, std::filesystem::file_time_type written) {
  if (!process_running(record.pid)) return false;
  if (record.start_time != 0) {
    if (process_start_time(record.pid) != record.start_time) return false;
    if (!record.boot_id.empty() && record.boot_id != boot_id()) return false;
    // A program that keeps its memory private (Torvel itself) hides its executable from the
    // user's other processes: unknown is not another program.
    const std::string executable = process_executable(record.pid);
    return record.executable.empty() || executable.empty() || record.executable == executable;
  }
  // The pid alone: the process under it wrote the record only if it ran by then. The boot time is
  // kept in whole seconds, so a start up to two seconds later still counts as before.
  const auto started = process_started_at(record.pid);
  if (!started) return true;  // cannot be told apart: it keeps what it may have lent
  const auto written_at = std::chrono::file_clock::to_sys(written);
  return *started <= written_at + std::chrono::seconds(2);
}

}  // namespace torvel::platform
