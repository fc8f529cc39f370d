#pragma once

// The process-wide state of the speech-model download that the page polls.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "core/guarded.h"

namespace torvel::transcription {

struct ModelInstallStatus {
  std::string state = "idle";  // idle, downloading, cancelling, succeeded, failed, cancelled
  std::optional<std::string> preset_id;
  std::optional<std::string> asset_label;
  std::optional<std::string> message;
  std::optional<std::string> target_path;
  std::int64_t bytes_received = 0;
  std::optional<std::int64_t> total_bytes;
  std::optional<double> progress;

  bool operator==(const ModelInstallStatus&) const = default;
};

struct ModelInstallState {
  Guarded<ModelInstallStatus> status{"Model install snapshot"};
  std::atomic<bool> cancel_requested{false};
};

ModelInstallState& model_install_state();

// A copy of the status. A poisoned lock gives a "failed" status with the message
// "Model install status is unavailable." (and a diagnostics line).
ModelInstallStatus model_install_status();

// Replaces the whole status; a poisoned lock only logs and skips the update.
void publish_install_status(ModelInstallStatus status);

// JSON object with camelCase keys in field order, absent values as null.
std::string model_install_status_json(const ModelInstallStatus& status);

}  // namespace torvel::transcription
