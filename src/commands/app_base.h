#pragma once

// The application base folder: where the program's own runtime files live (shown as
// `baseDirectory` of the health result and searched by the CUDA probe). `TORVEL_ROOT` names it
// when it is an existing folder; a run from a source checkout finds the checkout's root; an
// installed program uses its executable's folder.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace torvel::commands {

inline constexpr std::string_view kAppBaseError = "Unable to resolve Torvel app base directory.";

// The markers of a source checkout's root, both regular files.
inline constexpr std::string_view kCheckoutConfigMarker = "src/app/app_config.cpp";
inline constexpr std::string_view kCheckoutPackageMarker = "frontend/package.json";

struct AppBaseInputs {
  std::optional<std::string> torvel_root;           // TORVEL_ROOT, when set
  std::optional<std::filesystem::path> executable;  // the running program
  std::optional<std::filesystem::path> working_directory;
};

// The process's own inputs.
AppBaseInputs current_app_base_inputs();

Result<std::string> resolve_app_base_directory(const AppBaseInputs& inputs);
Result<std::string> resolve_app_base_directory();

}  // namespace torvel::commands
