#pragma once

// Downloads and re-checks of the local GGUF models: the one process-wide status the front end
// polls, the two worker bodies ("Torvel.Detorvel.ModelInstall", "Torvel.Detorvel.ModelVerify")
// and the starters that allow one worker at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/guarded.h"
#include "core/result.h"
#include "detorvel/catalog.h"
#include "ipc/setup_records.h"

namespace torvel::detorvel {

// The status record is the one the setup snapshot carries.
using LlmInstallStatus = ipc::LlmInstallStatus;

struct LlmInstallState {
  Guarded<LlmInstallStatus> status{"De-Torvel install status"};
  std::atomic<bool> cancel_requested{false};
  // Bounds connecting, waiting for the answer and each pause of the body.
  std::chrono::seconds network_timeout{30};
  // Sees every status a worker writes, in order (for tests; the process-wide state has none).
  std::function<void(const LlmInstallStatus&)> observer;
};

// The process-wide holder, created on first use and never freed.
LlmInstallState& llm_install_state();

LlmInstallStatus init_llm_install_state();
LlmInstallStatus read_llm_install_status(LlmInstallState& state = llm_install_state());

// True for "downloading", "cancelling" and "verifying" (ASCII case ignored): a worker still runs.
bool llm_install_busy(std::string_view state);

// The model file's path with its last extension replaced by "partial".
std::filesystem::path partial_download_path(const std::filesystem::path& target);

void mark_download_verifying(LlmInstallState& state, const LlmCatalogEntry& entry,
                             std::uint64_t received, std::optional<std::uint64_t> total);
void report_verify_progress(LlmInstallState& state, std::string_view label, std::uint64_t done,
                            std::uint64_t total);

void install_detorvel_model_worker(std::filesystem::path data_root, LlmInstallState& state,
                                   LlmCatalogEntry entry, std::string download_url);
void verify_detorvel_model_worker(std::filesystem::path model_path, LlmInstallState& state,
                                  LlmCatalogEntry entry);

// The starters: each checks that no worker runs and sets the starting status under one lock,
// then starts the detached worker thread; a thread that cannot start leaves "failed".
Result<void> start_detorvel_model_install(const std::filesystem::path& data_root,
                                          const LlmCatalogEntry& entry,
                                          LlmInstallState& state = llm_install_state());
Result<void> start_detorvel_model_verify(const std::filesystem::path& data_root,
                                         const LlmCatalogEntry& entry,
                                         LlmInstallState& state = llm_install_state());
// Only while a download runs: raises the cancel flag and sets "cancelling".
Result<void> cancel_detorvel_model_install(LlmInstallState& state = llm_install_state());

}  // namespace torvel::detorvel
