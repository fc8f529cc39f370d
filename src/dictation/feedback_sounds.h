#pragma once

// The short sounds that mark a dictation's start, stop and outcome. Playing never holds up or
// fails a dictation: a missing or unplayable file is logged and otherwise ignored.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/sound_output.h"

namespace torvel::dictation {

inline constexpr std::string_view kSoundDictationStart = "dictation-start.wav";
inline constexpr std::string_view kSoundDictationStop = "dictation-stop.wav";
inline constexpr std::string_view kSoundPaste = "paste.wav";
inline constexpr std::string_view kSoundPendingLock = "popo-lock.wav";
inline constexpr std::string_view kSoundNotification = "Notification.wav";

// The folders searched, in order, each ending in assets/sounds/v12: the development folder fixed
// at build time, the running program's folder, the working folder. Built afresh on every call.
std::vector<std::filesystem::path> sound_folders();

// The first candidate folder that holds `file_name`.
std::optional<std::filesystem::path> find_sound_file(
    std::string_view file_name, const std::vector<std::filesystem::path>& folders);

// Finds the file and starts playing it on `output`; returns at once.
void play_sound(platform::SoundOutput& output, std::string_view file_name);

// The same on the process-wide sound output (libpulse, created on first use).
void play_sound(std::string_view file_name);

}  // namespace torvel::dictation
