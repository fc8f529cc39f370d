#include "ipc/command_results.h"

namespace torvel::ipc {

std::string elvar_models_response_json(const ElvarModelsResponse& response) {
  return json::to_json(response);
}

std::string available_accelerators_json(const AvailableAccelerators& accelerators) {
  return json::to_json(accelerators);
}

std::string ollama_models_json(const std::vector<OllamaModelInfo>& models) {
  return json::to_json(models);
}

}  // namespace torvel::ipc
