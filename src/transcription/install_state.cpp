/*
 * Keeps the single status of the speech-model download for the whole process and renders it as
 * JSON. Publishers replace the status and readers copy it, both through the same lock, so no
 * reference to the shared value leaves these two functions.
 */
#include "transcription/install_state.h"

#include "core/json/writer.h"
#include "core/log.h"

namespace torvel::transcription {

// Created at the first call, with initialization that is thread-safe by the language; every caller
// gets the same object.
ModelInstallState& model_install_state() {
  static ModelInstallState state;
  return state;
}

ModelInstallStatus model_install_status() {
  auto handle = model_install_state().status.lock();
  if (!handle) {
    log_diagnostic_info("model install snapshot mutex poisoned while reading status");
    ModelInstallStatus status;
    status.state = "failed";
    status.message = "Model install status is unavailable.";
    return status;
  }
  // The copy is made while `handle` still holds the lock, so a reader cannot see half of an
  // update.
  return **handle;
}

// Nothing is merged with the earlier status: a field the publisher leaves out returns to its
// default, such as 0 for bytes_received.
void publish_install_status(ModelInstallStatus status) {
  auto handle = model_install_state().status.lock();
  if (!handle) {
    log_diagnostic_info("model install snapshot mutex poisoned while updating status");
    return;
  }
  **handle = std::move(status);
}

namespace {

void optional_string(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

}  // namespace

std::string model_install_status_json(const ModelInstallStatus& status) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("state").string(status.state);
  optional_string(w, "presetId", status.preset_id);
  optional_string(w, "assetLabel", status.asset_label);
  optional_string(w, "message", status.message);
  optional_string(w, "targetPath", status.target_path);
  w.key("bytesReceived").number(static_cast<long long>(status.bytes_received));
  w.key("totalBytes");
  if (status.total_bytes) {
    w.number(static_cast<long long>(*status.total_bytes));
  } else {
    w.null();
  }
  w.key("progress");
  if (status.progress) {
    w.f64(*status.progress);
  } else {
    w.null();
  }
  w.end_object();
  return out;
}

}  // namespace torvel::transcription
