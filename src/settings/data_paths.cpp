/*
 * Works out where the data folder lies and converts between file system paths and the text held in
 * the settings records. resolve_data_paths takes a base folder from the environment or the working
 * folder, joins the fixed names to it as raw bytes, and turns the results into valid UTF-8 at the
 * end. The environment is read afresh on each call. The remaining functions go between stored text
 * and paths.
 */
#include "settings/data_paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace torvel::settings {
namespace {

// Joins with "/" unless the base is empty or already ends with a separator.
std::string join(std::string_view base, std::string_view component) {
  std::string joined(base);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(component);
  return joined;
}

// Keeps an unset variable (nothing) apart from one that is set but empty, a difference base_folder
// relies on.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> current_directory() {
  std::string buffer(4096, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the buffer was too small. It doubles from 4096 bytes, and 2 MiB is the largest
    // size tried; any other error ends the attempt at once.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

std::optional<std::string> base_folder() {
  // A variable that is set but empty still ends the search, and join then gives the relative path
  // "Torvel". HOME differs: an empty one is passed over.
  if (auto appdata = environment("APPDATA")) return appdata;
  if (auto xdg = environment("XDG_CONFIG_HOME")) return xdg;
  // The XDG default for an unset XDG_CONFIG_HOME.
  if (auto home = environment("HOME"); home && !home->empty()) return join(*home, ".config");
  return current_directory();
}

// Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  size_t pos = 0;
  const auto at = [&](size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  while (pos < bytes.size()) {
    const std::uint8_t lead = at(pos);
    size_t length = 0;
    // Some lead bytes narrow the second byte's range: E0 and F0 to refuse overlong forms, ED to
    // refuse surrogates, F4 to stay at or below U+10FFFF.
    std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) {
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    // Counts the bytes that fit so far; 0 means the lead byte itself cannot start a sequence.
    size_t valid = length == 0 ? 0 : 1;
    for (size_t i = 1; i < length && pos + i < bytes.size(); ++i) {
      const std::uint8_t b = at(pos + i);
      const bool ok = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++valid;
    }
    if (length != 0 && valid == length) {
      text.append(bytes.substr(pos, length));
      pos += length;
    } else {
      text.append("\xEF\xBF\xBD");
      // A broken sequence is replaced as one unit, and the byte that broke it is read again. For
      // E2 82 41, valid is 2, so one U+FFFD is written and the "A" is kept. Moving by at least 1
      // keeps the loop advancing.
      pos += valid == 0 ? 1 : valid;
    }
  }
  return text;
}

}  // namespace

Result<TorvelDataPaths> resolve_data_paths() {
  auto base = base_folder();
  if (!base) return fail(std::string(kDataRootError));
  const std::string root = join(*base, "Torvel");
  return TorvelDataPaths{
      .root_directory = lossy_utf8(root),
      .settings_path = lossy_utf8(join(root, "settings.json")),
      .history_path = lossy_utf8(join(root, "history.db")),
      .logs_directory = lossy_utf8(join(root, "logs")),
  };
}

std::string path_to_string(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

std::filesystem::path data_root(const TorvelDataPaths& paths) {
  return std::filesystem::path(paths.root_directory);
}

std::filesystem::path lent_keys_record_path(const TorvelDataPaths& paths) {
  return data_root(paths) / "lent-keys.json";
}

// Changes every backslash, so "models\a.bin" becomes "models/a.bin"; the caller's text is
// untouched.
std::filesystem::path path_from_stored_text(std::string_view stored) {
  std::string text(stored);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return std::filesystem::path(text);
}

}  // namespace torvel::settings
