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

// An application whose streams Torvel muted, with the mute its saved setting held before: the
// sound server's restore module takes Torvel's mute as the application's own choice and would
// start its next streams muted.
struct SavedMute {
  std::string key;  // platform::PlaybackStream::settings_key
  bool muted = false;
  bool operator==(const SavedMute&) const = default;
};

// What a mute changed and a restore must undo.
struct MuteRecord {
  std::vector<MutedAudioSession> sessions;
  std::vector<SavedMute> saved;  // empty when the server keeps no saved settings
  // The run of the sound server that holds the streams (PlaybackStreamControl::server_instance).
  // Streams of another run are gone, and their identities may name other streams by now.
  std::string server;
  // Taken over from a run of Torvel that ended without restoring (not stored): the user may have
  // muted things on purpose since, so only what is still as Torvel left it is undone.
  bool left_over = false;
  bool operator==(const MuteRecord&) const = default;
};

inline constexpr const char* kRestoreIncomplete = "Some audio streams could not be restored.";
inline constexpr const char* kMuteStateFileName = "muted-audio-streams.json";

using PlaybackControlFactory =
    std::function<Result<std::unique_ptr<platform::PlaybackStreamControl>>()>;

// The mute record and the two operations on it. Both are idempotent; the lock is held across the
// calls to the sound server, which are all bounded in time. The control is opened once and kept
// for the next calls, until one of them fails: the next one opens a new control.
//
// No application is left muted: the record reaches the file before anything is muted; right
// after muting, each application's saved setting is put back as it was, so streams it opens
// during the dictation start as before; the restore unmutes the muted streams, unmutes streams of
// those applications that started muted all the same, and puts the saved settings back again
// (unmuting and any change of a muted stream save them anew).
//
// A record left by a run that ended without restoring is undone more carefully, since the user
// may have muted streams on purpose since: only the streams Torvel muted that are still muted
// are unmuted, no other stream is touched, and a saved setting is put back only when it still
// holds the mute Torvel's mute gave it. A record from another run of the sound server (a restart,
// a new login) unmutes no stream at all: it only puts back such saved settings. A record that
// names no run (from a version that did not keep it) is undone by the streams' identities alone.
// A restore after which a stream it meant to unmute is still muted fails and keeps that stream
// in the record for a later try.
class SystemAudioMute {
 public:
  // `state_file`: where the record is kept while a mute is outstanding (empty: memory only).
  SystemAudioMute(PlaybackControlFactory open_control, std::filesystem::path state_file,
                  std::int64_t own_process_id);

  Result<void> mute();
  Result<void> restore();
  // Takes over a record a previous run left behind (when none is outstanding here). A record
  // that cannot be read is set aside ("<name>.damaged-<stamp>") and the error names it.
  Result<void> adopt_left_over();
  // Takes over a left-behind record and restores it; nothing when there is none. Start-up calls
  // it so a crash while muted is undone.
  Result<void> restore_left_over();

  std::optional<std::vector<MutedAudioSession>> outstanding();
  std::optional<MuteRecord> outstanding_record();

 private:
  void persist(const std::optional<MuteRecord>& record);
  // The control opened at the first mute or restore and kept for the later ones, so the key-up's
  // restore finds its connection to the sound server open. Used with the record's lock held.
  Result<platform::PlaybackStreamControl*> open_control();

  PlaybackControlFactory open_control_;
  std::unique_ptr<platform::PlaybackStreamControl> control_;
  std::filesystem::path state_file_;
  std::int64_t own_process_id_;
  Guarded<std::optional<MuteRecord>> record_{"System audio mute-state"};
};

// The process-wide record over the sound server, kept in the data folder's mute-state file.
SystemAudioMute& system_audio_mute();
Result<void> mute_system_audio();
Result<void> restore_system_audio();

// The record as stored: {"streams": [{"instanceId", "wasMuted"}], "savedMutes": [{"key",
// "muted"}], "server"}; older records without "server", or a plain list of streams, are read too.
// A member of another type makes the whole record unreadable.
std::string mute_state_to_json(const MuteRecord& record);
Result<MuteRecord> mute_state_from_json(const std::string& text);

}  // namespace torvel::dictation
