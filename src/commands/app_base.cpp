/*
 * Picks the application base folder from three inputs: an environment variable, the executable's
 * path and the working directory. The inputs are gathered separately from the decision, so the
 * decision can be run on given values. It tries the named folder, then a checkout root at or above
 * the executable or the working directory, then those two folders themselves, and fails when
 * neither is known.
 */
#include "commands/app_base.h"

#include <cstdlib>
#include <system_error>

#include "settings/data_paths.h"

namespace torvel::commands {
namespace {

namespace fs = std::filesystem;

fs::path canonical_or_raw(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  // A path that cannot be resolved, such as a missing one, is used as it was given.
  return error ? path : canonical;
}

bool is_plain_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

bool is_checkout_root(const fs::path& folder) {
  return is_plain_file(folder / kCheckoutConfigMarker) &&
         is_plain_file(folder / kCheckoutPackageMarker);
}

std::optional<fs::path> find_checkout_root(const fs::path& start) {
  fs::path folder = canonical_or_raw(start);
  while (true) {
    if (is_checkout_root(folder)) return folder;
    // The parent of "/" is "/" itself, so the second test is what ends the climb at the top; the
    // first ends it for a relative name without a folder part.
    if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
    folder = folder.parent_path();
  }
}

}  // namespace

AppBaseInputs current_app_base_inputs() {
  AppBaseInputs inputs;
  if (const char* root = std::getenv("TORVEL_ROOT")) inputs.torvel_root = root;
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (!error) inputs.executable = executable;
  fs::path working = fs::current_path(error);
  if (!error) inputs.working_directory = working;
  return inputs;
}

Result<std::string> resolve_app_base_directory(const AppBaseInputs& inputs) {
  // An empty variable counts as unset, and one that names no existing folder falls through to the
  // search below.
  if (inputs.torvel_root && !inputs.torvel_root->empty()) {
    const fs::path root(*inputs.torvel_root);
    std::error_code error;
    if (fs::is_directory(root, error)) return settings::path_to_string(canonical_or_raw(root));
  }

  std::optional<fs::path> executable_folder;
  if (inputs.executable && inputs.executable->has_parent_path()) {
    executable_folder = inputs.executable->parent_path();
  }
  // The executable's folder goes first, so its checkout wins when the working directory lies in
  // another one.
  for (const auto& start : {executable_folder, inputs.working_directory}) {
    if (!start) continue;
    if (auto root = find_checkout_root(*start)) return settings::path_to_string(*root);
  }
  if (executable_folder) return settings::path_to_string(*executable_folder);
  if (inputs.working_directory) return settings::path_to_string(*inputs.working_directory);
  return fail(std::string(kAppBaseError));
}

Result<std::string> resolve_app_base_directory() {
  return resolve_app_base_directory(current_app_base_inputs());
}

}  // namespace torvel::commands
