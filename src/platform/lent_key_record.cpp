#include "platform/lent_key_record.h"

#include <signal.h>

#include <cerrno>
#include <climits>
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
                required("keys", &T::keys));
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

}  // namespace torvel::platform
