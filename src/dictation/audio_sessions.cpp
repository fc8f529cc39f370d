#include "dictation/audio_sessions.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <system_error>

#include "core/file_io.h"
#include "core/log.h"
#include "settings/data_paths.h"

namespace torvel::dictation {

std::string mute_state_to_json(const MuteRecord& record) {
  nlohmann::json streams = nlohmann::json::array();
  for (const auto& session : record.sessions) {
    streams.push_back({{"instanceId", session.instance_id}, {"wasMuted", session.was_muted}});
  }
  nlohmann::json saved = nlohmann::json::array();
  for (const auto& mute : record.saved)
    saved.push_back({{"key", mute.key}, {"muted", mute.muted}});
  return nlohmann::json{{"streams", streams}, {"savedMutes", saved}, {"server", record.server}}
      .dump();
}

namespace {

// The text member `name` of `item`; nothing when it is missing or of another type.
std::optional<std::string> text_member(const nlohmann::json& item, const char* name) {
  auto found = item.find(name);
  if (found == item.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The flag `name` of `item`, false when it is missing; nothing when it is of another type.
std::optional<bool> flag_member(const nlohmann::json& item, const char* name) {
  auto found = item.find(name);
  if (found == item.end()) return false;
  if (!found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

Error unreadable(std::string_view why) {
  return Error{fmt::format("The audio mute record is not readable: {}.", why)};
}

}  // namespace

Result<MuteRecord> mute_state_from_json(const std::string& text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return fail(unreadable("it is not JSON"));
  const bool old_form = parsed.is_array();
  if (!old_form && !parsed.is_object()) return fail(unreadable("it is not an object"));
  const nlohmann::json* streams = &parsed;
  if (!old_form) {
    auto found = parsed.find("streams");
    if (found == parsed.end() || !found->is_array())
      return fail(unreadable("\"streams\" is not a list"));
    streams = &*found;
  }
  MuteRecord record;
  for (const auto& item : *streams) {
    if (!item.is_object()) return fail(unreadable("a stream is not an object"));
    auto identity = text_member(item, "instanceId");
    auto was_muted = flag_member(item, "wasMuted");
    if (!identity || !was_muted) return fail(unreadable("a stream has a member of another type"));
    record.sessions.push_back({std::move(*identity), *was_muted});
  }
  if (old_form) return record;
  if (auto saved = parsed.find("savedMutes"); saved != parsed.end()) {
    if (!saved->is_array()) return fail(unreadable("\"savedMutes\" is not a list"));
    for (const auto& item : *saved) {
      if (!item.is_object()) return fail(unreadable("a saved mute is not an object"));
      auto key = text_member(item, "key");
      auto muted = flag_member(item, "muted");
      if (!key || !muted) return fail(unreadable("a saved mute has a member of another type"));
      record.saved.push_back({std::move(*key), *muted});
    }
  }
  if (parsed.contains("server")) {
    auto server = text_member(parsed, "server");
    if (!server) return fail(unreadable("\"server\" is not a text"));
    record.server = std::move(*server);
  }
  return record;
}

SystemAudioMute::SystemAudioMute(PlaybackControlFactory open_control,
                                 std::filesystem::path state_file, std::int64_t own_process_id)
    : open_control_(std::move(open_control)),
      state_file_(std::move(state_file)),
      own_process_id_(own_process_id) {}

namespace {

auto take_mute_lock(Guarded<std::optional<MuteRecord>>& guarded) {
  if (guarded.is_poisoned()) {
    log_diagnostic_info(
        "System audio mute-state mutex was poisoned; recovering guard and continuing.");
  }
  return guarded.lock_recovering();
}

// Puts back each application's saved mute that differs from `saved` now; the ones that could
// not be put back. A server that keeps no settings (any more) has nothing to put back.
std::vector<SavedMute> put_back_saved_mutes(platform::PlaybackStreamControl& control,
                                            const std::vector<SavedMute>& saved) {
  if (saved.empty()) return {};
  auto now = control.saved_settings();
  if (!now) return now.error().kind == ErrorKind::Unsupported ? std::vector<SavedMute>{} : saved;
  std::map<std::string, bool> current;
  for (const auto& setting : *now)
    current[setting.key] = setting.muted;
  std::vector<SavedMute> failures;
  for (const auto& mute : saved) {
    auto found = current.find(mute.key);
    if ((found != current.end() && found->second) == mute.muted) continue;
    auto put = control.set_saved_mute(mute.key, mute.muted);
    if (!put && put.error().kind != ErrorKind::Unsupported) failures.push_back(mute);
  }
  return failures;
}

}  // namespace

void SystemAudioMute::persist(const std::optional<MuteRecord>& record) {
  if (state_file_.empty()) return;
  std::error_code error;
  if (!record) {
    std::filesystem::remove(state_file_, error);
    return;
  }
  // The data folder is private to the user.
  if (std::filesystem::create_directories(state_file_.parent_path(), error)) {
    std::filesystem::permissions(state_file_.parent_path(), std::filesystem::perms::owner_all,
                                 error);
  }
  // The record has to outlive a crash of Torvel, not of the machine: what it describes lives in
  // the sound server, which a machine's crash ends as well. So no flush to disk waits on the
  // way from the hotkey to the microphone.
  if (auto written = write_file_atomically(state_file_, mute_state_to_json(*record), 0600,
                                           Durability::ProgramCrash);
      !written) {
    log_diagnostic_info(
        fmt::format("audio mute record not saved error={}", written.error().message));
  }
}

Result<platform::PlaybackStreamControl*> SystemAudioMute::open_control() {
  if (!control_) {
    auto opened = open_control_();
    if (!opened) return fail(opened.error());
    control_ = std::move(*opened);
  }
  return control_.get();
}

Result<void> SystemAudioMute::mute() {
  auto state = take_mute_lock(record_);
  if (state->has_value()) return {};
  auto control = open_control();
  if (!control) return fail(control.error());
  auto streams = (*control)->list_streams();
  if (!streams) {
    control_.reset();  // the next try opens a new connection
    return fail(streams.error());
  }
  // What each application's saved setting says before any of its streams is muted.
  std::map<std::string, bool> saved_before;
  auto saved = (*control)->saved_settings();
  const bool server_keeps_settings = saved.has_value();
  if (saved) {
    for (const auto& setting : *saved)
      saved_before[setting.key] = setting.muted;
  }

  MuteRecord record;
  if (auto server = (*control)->server_instance()) record.server = std::move(*server);
  std::vector<const platform::PlaybackStream*> to_mute;
  std::set<std::string> keys;
  for (const auto& stream : *streams) {
    if (stream.process_id && *stream.process_id == own_process_id_) continue;
    if (stream.muted) {
      record.sessions.push_back({stream.identity, true});
      continue;
    }
    record.sessions.push_back({stream.identity, false});
    to_mute.push_back(&stream);
    if (server_keeps_settings && !stream.settings_key.empty() &&
        keys.insert(stream.settings_key).second) {
      auto before = saved_before.find(stream.settings_key);
      record.saved.push_back({stream.settings_key, before != saved_before.end() && before->second});
    }
  }
  // On file before anything changes: from here on a crash is undone at the next start.
  persist(record);

  bool all_muted = true;
  for (const auto* stream : to_mute) {
    if ((*control)->set_muted(stream->index, true)) continue;
    all_muted = false;
    std::erase(record.sessions, MutedAudioSession{stream->identity, false});
  }
  // The restore module has saved the mute as the applications' own setting: put it back, so a
  // stream an application opens meanwhile starts as it would have.
  (void)put_back_saved_mutes(**control, record.saved);
  if (!all_muted) persist(record);
  *state = std::move(record);
  return {};
}

Result<void> SystemAudioMute::restore() {
  auto state = take_mute_lock(record_);
  if (!state->has_value()) return {};
  MuteRecord recorded = std::move(**state);
  state->reset();
  auto control = open_control();
  Result<std::vector<platform::PlaybackStream>> streams =
      control ? (*control)->list_streams()
              : Result<std::vector<platform::PlaybackStream>>(fail(control.error()));
  if (!streams) {
    *state = std::move(recorded);  // a later restore retries everything
    control_.reset();              // the next try opens a new connection
    return fail(streams.error());
  }
  // A server that cannot answer who it is now leaves the question open: a later restore asks
  // again, and nothing is unmuted on a guess meanwhile.
  auto server = (*control)->server_instance();
  if (!server) {
    *state = std::move(recorded);
    control_.reset();  // the next try opens a new connection
    return fail(server.error());
  }
  const bool same_server = *server == recorded.server;
  // A record that names no server run (written by a version that did not keep it, or while the
  // server told none) is undone as such records always were: by the streams' identities, which
  // name the server's index, client, process and binary. Only streams still muted are unmuted.
  const bool by_identity = same_server || recorded.server.empty();
  // What Torvel did in this run, on this server, is undone whole; anything else only as far as
  // it is still as Torvel left it.
  const bool ours_alone = same_server && !recorded.left_over;
  std::map<std::string, bool> saved_before;  // the saved mutes before this restore changed them
  if (!ours_alone && !recorded.saved.empty()) {
    if (auto saved = (*control)->saved_settings()) {
      for (const auto& setting : *saved)
        saved_before[setting.key] = setting.muted;
    }
  }

  MuteRecord failures;
  failures.server = recorded.server;
  failures.left_over = recorded.left_over;
  std::set<std::string> users_own;         // streams muted before the dictation
  std::set<std::string> unmuted_keys;      // applications whose saved mute this restore changed
  std::vector<MutedAudioSession> unmuted;  // entries whose stream this restore unmuted
  for (const auto& entry : recorded.sessions) {
    if (entry.was_muted) {
      users_own.insert(entry.instance_id);
      continue;
    }
    if (!by_identity) continue;
    for (const auto& stream : *streams) {
      if (stream.identity != entry.instance_id) continue;
      if (!ours_alone && !stream.muted) break;  // the user has had it back already
      if (!(*control)->set_muted(stream.index, false)) {
        failures.sessions.push_back(entry);
      } else {
        unmuted.push_back(entry);
        if (!stream.settings_key.empty()) unmuted_keys.insert(stream.settings_key);
      }
      break;
    }
  }
  // A stream this restore unmuted that is still muted is not restored, whatever the server
  // answered: it stays in the record for a later try instead of counting as done. One that could
  // not be unmuted because it ended meanwhile has nothing left to restore.
  if (!unmuted.empty() || !failures.sessions.empty()) {
    auto now = (*control)->list_streams();
    const auto listed_as = [&](const MutedAudioSession& entry, bool muted_only) {
      return !now || std::any_of(now->begin(), now->end(), [&](const platform::PlaybackStream& s) {
        return s.identity == entry.instance_id && (s.muted || !muted_only);
      });
    };
    std::erase_if(failures.sessions,
                  [&](const MutedAudioSession& entry) { return !listed_as(entry, false); });
    for (const auto& entry : unmuted) {
      if (listed_as(entry, true)) failures.sessions.push_back(entry);
    }
  }
  // A stream an application opened meanwhile may have started muted from the saved setting that
  // Torvel's mute had changed: unmute it as well, unless the application's setting was muted
  // before the dictation. After a crash such a stream may as well be one the user muted since.
  for (const auto& saved : recorded.saved) {
    if (saved.muted || !ours_alone) continue;
    for (const auto& stream : *streams) {
      if (stream.settings_key != saved.key || !stream.muted || users_own.contains(stream.identity))
        continue;
      if (stream.process_id && *stream.process_id == own_process_id_) continue;
      (void)(*control)->set_muted(stream.index, false);
    }
  }
  // Unmuting saved the settings anew; a muted stream that changed (its volume, its title) saved
  // the mute once more. Put them back as they were before the dictation: all of them, or only
  // those this restore changed and those that still hold the mute Torvel's mute gave them.
  std::vector<SavedMute> to_put_back;
  for (const auto& saved : recorded.saved) {
    auto before = saved_before.find(saved.key);
    const bool still_torvels = !saved.muted && before != saved_before.end() && before->second;
    if (ours_alone || unmuted_keys.contains(saved.key) || still_torvels)
      to_put_back.push_back(saved);
  }
  failures.saved = put_back_saved_mutes(**control, to_put_back);
  if (failures.sessions.empty() && failures.saved.empty()) {
    persist(std::nullopt);
    return {};
  }
  *state = std::move(failures);
  persist(*state);
  control_.reset();  // the next try opens a new connection
  return fail(kRestoreIncomplete);
}

Result<void> SystemAudioMute::adopt_left_over() {
  if (state_file_.empty()) return {};
  auto text = read_file(state_file_);
  if (!text) return {};
  auto recorded = mute_state_from_json(*text);
  auto state = take_mute_lock(record_);
  if (state->has_value()) return {};
  if (!recorded) {
    // Kept for whoever wants to look, and out of the way of every later start.
    auto kept = set_aside_damaged_file(state_file_);
    if (!kept) {
      persist(std::nullopt);
      return fail(fmt::format("{} It could not be set aside ({}), so it was removed.",
                              recorded.error().message, kept.error().message));
    }
    return fail(fmt::format("{} It was set aside as {}.", recorded.error().message,
                            settings::path_to_string(*kept)));
  }
  recorded->left_over = true;
  *state = std::move(*recorded);
  return {};
}

Result<void> SystemAudioMute::restore_left_over() {
  if (auto adopted = adopt_left_over(); !adopted) return adopted;
  return restore();
}

std::optional<std::vector<MutedAudioSession>> SystemAudioMute::outstanding() {
  auto state = take_mute_lock(record_);
  if (!state->has_value()) return std::nullopt;
  return (*state)->sessions;
}

std::optional<MuteRecord> SystemAudioMute::outstanding_record() {
  return *take_mute_lock(record_);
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
