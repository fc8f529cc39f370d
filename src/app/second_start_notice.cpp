/*
 * Words the line for a second start, naming this start's own folder only when it is known and
 * differs from the running one.
 */
#include "app/second_start_notice.h"

#include <system_error>

#include <fmt/format.h>

namespace torvel::app {
namespace {

// One folder by two names (a link, a trailing slash) is one folder.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  // equivalent() follows links but fails when neither path exists, so the names are compared next.
  // Appending "" gives "/a/b" and "/a/b/" the same trailing slash.
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  return (a / "").lexically_normal() == (b / "").lexically_normal();
}

}  // namespace

std::string second_start_notice(const std::optional<std::filesystem::path>& running_data_folder,
                                const std::filesystem::path& own_data_folder) {
  if (!running_data_folder) return "Torvel is already running; this start was handed over to it.";
  const std::string running = running_data_folder->string();
  // An unknown own folder cannot be called different, so it gets the shorter text.
  if (own_data_folder.empty() || same_folder(*running_data_folder, own_data_folder)) {
    return fmt::format(
        "Torvel is already running with the data folder {}; this start was handed over to it.",
        running);
  }
  return fmt::format(
      "Torvel is already running with the data folder {}; this start was handed over to it, so "
      "its own data folder {} is not in use.",
      running, own_data_folder.string());
}

}  // namespace torvel::app
