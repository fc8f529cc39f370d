// The services of this build. A subsystem that lands fills its slot here, once, for both the
// desktop program and torvel_devtool.

#include "commands/services.h"
#include "detorvel/catalog.h"
#include "detorvel/model_install.h"
#include "detorvel/runtime.h"

namespace torvel::commands {

CommandServices default_command_services() {
  CommandServices services;
  services.detorvel_state = [](const settings::AppSettings& settings,
                               const std::filesystem::path& root) {
    DetorvelState state;
    state.local_model = detorvel::build_llm_model_snapshot(
        root, detorvel::find_local_llm_model(settings.ai_post_processing.local_model_id));
    for (const auto& entry : detorvel::local_llm_catalog()) {
      state.local_models.push_back(detorvel::build_llm_model_snapshot(root, entry));
    }
    state.local_runtime = detorvel::runtime_snapshot();
    state.install = detorvel::read_llm_install_status();
    state.last_error = detorvel::last_runtime_error();
    return state;
  };
  return services;
}

}  // namespace torvel::commands
