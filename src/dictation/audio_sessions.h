#pragma once

// Silences every other application's playback while the user dictates and puts each stream back
// afterwards. What was muted is remembered in one process-wide record and, so that a crash while
// muted is undone at the next start, in a file in the data folder.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/guarded.h"
#include "core/result.h"
#include "platform/audio_streams.h"

namespace torvel::dictation {

struct MutedAudioSession {
  std::string instance_id;  // the stream's identity (platform::PlaybackStream::identity)
  bool was_muted = false;   // muted before Torvel looked: never unmuted by Torvel
  bool operator==(const MutedAudioSession&) const = default;
};

inline constexpr const char* kRestoreIncomplete = "Some audio streams could not be restored.";
inline constexpr const char* kMuteStateFileName = "muted-audio-streams.json";

using PlaybackControlFactory =
    std::function<Result<std::unique_ptr<platform::PlaybackStreamControl>>()>;

// The mute record and the two operations on it. Both are idempotent; the lock is held across the
// calls to the sound server, which are all bounded in time.
class SystemAudioMute {
 public:
  // `state_file`: where the record is kept while a mute is outstanding (empty: memory only).
  SystemAudioMute(PlaybackControlFactory open_control, std::filesystem::path state_file,
                  std::int64_t own_process_id);

  Result<void> mute();
  Result<void> restore();
  // Takes over a record a previous run left behind (when none is outstanding here).
  Result<void> adopt_left_over();
  // Takes over a left-behind record and restores it; nothing when there is none. Start-up calls
  // it so a crash while muted is undone.
  Result<void> restore_left_over();

  std::optional<std::vector<MutedAudioSession>> outstanding();

 private:
  void persist(const std::optional<std::vector<MutedAudioSession>>& sessions);

  PlaybackControlFactory open_control_;
  std::filesystem::path state_file_;
  std::int64_t own_process_id_;
  Guarded<std::optional<std::vector<MutedAudioSession>>> sessions_{"System audio mute-state"};
};

// The process-wide record over the sound server, kept in the data folder's mute-state file.
SystemAudioMute& system_audio_mute();
Result<void> mute_system_audio();
Result<void> restore_system_audio();

// The record as stored: a JSON list of {"instanceId", "wasMuted"}.
std::string mute_state_to_json(const std::vector<MutedAudioSession>& sessions);
Result<std::vector<MutedAudioSession>> mute_state_from_json(const std::string& text);

}  // namespace torvel::dictation
