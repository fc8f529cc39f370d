#include "dictation/audio_sessions.h"

#include <fmt/format.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/file_io.h"
#include "core/log.h"
#include "settings/data_paths.h"

namespace torvel::dictation {

std::string mute_state_to_json(const std::vector<MutedAudioSession>& sessions) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& session : sessions) {
    list.push_back({{"instanceId", session.instance_id}, {"wasMuted", session.was_muted}});
  }
  return list.dump();
}

Result<std::vector<MutedAudioSession>> mute_state_from_json(const std::string& text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array())
    return fail("The audio mute record is not readable.");
  std::vector<MutedAudioSession> sessions;
  for (const auto& item : parsed) {
    if (!item.is_object() || !item.contains("instanceId") || !item["instanceId"].is_string())
      continue;
    sessions.push_back(
        {item["instanceId"].get<std::string>(), item.value("wasMuted", false) == true});
  }
  return sessions;
}

SystemAudioMute::SystemAudioMute(PlaybackControlFactory open_control,
                                 std::filesystem::path state_file, std::int64_t own_process_id)
    : open_control_(std::move(open_control)),
      state_file_(std::move(state_file)),
      own_process_id_(own_process_id) {}

namespace {

auto take_mute_lock(Guarded<std::optional<std::vector<MutedAudioSession>>>& guarded) {
  if (guarded.is_poisoned()) {
    log_diagnostic_info(
        "System audio mute-state mutex was poisoned; recovering guard and continuing.");
  }
  return guarded.lock_recovering();
}

}  // namespace

void SystemAudioMute::persist(const std::optional<std::vector<MutedAudioSession>>& sessions) {
  if (state_file_.empty()) return;
  std::error_code error;
  if (!sessions) {
    std::filesystem::remove(state_file_, error);
    return;
  }
  // The data folder is private to the user.
  if (std::filesystem::create_directories(state_file_.parent_path(), error)) {
    std::filesystem::permissions(state_file_.parent_path(), std::filesystem::perms::owner_all,
                                 error);
  }
  if (auto written = write_file_atomically(state_file_, mute_state_to_json(*sessions), 0600);
      !written) {
    log_diagnostic_info(
        fmt::format("audio mute record not saved error={}", written.error().message));
  }
}

Result<void> SystemAudioMute::mute() {
  auto state = take_mute_lock(sessions_);
  if (state->has_value()) return {};
  auto control = open_control_();
  if (!control) return fail(control.error());
  auto streams = (*control)->list_streams();
  if (!streams) return fail(streams.error());
  std::vector<MutedAudioSession> seen;
  for (const auto& stream : *streams) {
    if (stream.process_id && *stream.process_id == own_process_id_) continue;
    if (stream.muted) {
      seen.push_back({stream.identity, true});
      continue;
    }
    if ((*control)->set_muted(stream.index, true)) seen.push_back({stream.identity, false});
  }
  *state = std::move(seen);
  persist(*state);
  return {};
}

Result<void> SystemAudioMute::restore() {
  auto state = take_mute_lock(sessions_);
  if (!state->has_value()) return {};
  std::vector<MutedAudioSession> recorded = std::move(**state);
  state->reset();
  auto control = open_control_();
  Result<std::vector<platform::PlaybackStream>> streams =
      control ? (*control)->list_streams()
              : Result<std::vector<platform::PlaybackStream>>(fail(control.error()));
  if (!streams) {
    *state = std::move(recorded);  // a later restore retries everything
    return fail(streams.error());
  }
  std::vector<MutedAudioSession> failures;
  for (const auto& entry : recorded) {
    if (entry.was_muted) continue;
    for (const auto& stream : *streams) {
      if (stream.identity != entry.instance_id) continue;
      if (!(*control)->set_muted(stream.index, false)) failures.push_back(entry);
      break;
    }
  }
  if (failures.empty()) {
    persist(std::nullopt);
    return {};
  }
  *state = std::move(failures);
  persist(*state);
  return fail(kRestoreIncomplete);
}

Result<void> SystemAudioMute::adopt_left_over() {
  if (state_file_.empty()) return {};
  auto text = read_file(state_file_);
  if (!text) return {};
  auto recorded = mute_state_from_json(*text);
  auto state = take_mute_lock(sessions_);
  if (state->has_value()) return {};
  if (!recorded) {
    persist(std::nullopt);
    return fail(recorded.error());
  }
  *state = std::move(*recorded);
  return {};
}

Result<void> SystemAudioMute::restore_left_over() {
  if (auto adopted = adopt_left_over(); !adopted) return adopted;
  return restore();
}

std::optional<std::vector<MutedAudioSession>> SystemAudioMute::outstanding() {
  return *take_mute_lock(sessions_);
}

SystemAudioMute& system_audio_mute() {
  static SystemAudioMute mute(
      [] {
        return Result<std::unique_ptr<platform::PlaybackStreamControl>>(
            platform::make_pulse_playback_stream_control());
      },
      [] {
        auto paths = settings::resolve_data_paths();
        return paths ? settings::data_root(*paths) / kMuteStateFileName : std::filesystem::path();
      }(),
      static_cast<std::int64_t>(getpid()));
  return mute;
}

Result<void> mute_system_audio() {
  return system_audio_mute().mute();
}
Result<void> restore_system_audio() {
  return system_audio_mute().restore();
}

}  // namespace torvel::dictation
