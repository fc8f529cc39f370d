/*
 * Keeps one process-wide set of window label and path pairs behind a mutex, so that recording and
 * looking up may happen on different threads. An entry stays until forget_chosen_paths clears the
 * set; looking it up does not use it up.
 */
#include "shell/chosen_paths.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace torvel::shell {
namespace {

struct ChosenPaths {
  std::mutex mutex;
  std::set<std::pair<std::string, std::string>> paths;
};

ChosenPaths& chosen_paths() {
  static ChosenPaths paths;
  return paths;
}

// Exactly as the chooser gave it: "a/link/../b" may name another file than "a/b".
std::string normal_form(const std::filesystem::path& path) {
  return path.string();
}

}  // namespace

void remember_chosen_path(std::string_view window_label, const std::filesystem::path& path) {
  auto& chosen = chosen_paths();
  std::lock_guard lock(chosen.mutex);
  // Choosing the same path again in the same window leaves the set unchanged.
  chosen.paths.emplace(std::string(window_label), normal_form(path));
}

bool was_path_chosen(std::string_view window_label, const std::filesystem::path& path) {
  auto& chosen = chosen_paths();
  std::lock_guard lock(chosen.mutex);
  return chosen.paths.contains({std::string(window_label), normal_form(path)});
}

void forget_chosen_paths() {
  auto& chosen = chosen_paths();
  std::lock_guard lock(chosen.mutex);
  chosen.paths.clear();
}

}  // namespace torvel::shell
