/*
 * Checks how a feedback sound's name becomes a file and then a sound. sound_folders() gives an
 * ordered list, find_sound_file() takes the first folder that holds the name, and play_sound()
 * passes the result to an output, here a fake one. The first and last tests rely on the sound
 * files the build provides; the lookup test makes its own folders.
 */
#include "dictation/feedback_sounds.h"

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "fixtures/temp_data_folder.h"
#include "platform/fake/dictation_fakes.h"
#include "platform/wav_data.h"

namespace torvel::dictation {
namespace {

// The build writes the five sounds into its own development folder, the first one searched.
TEST(FeedbackSounds, TheBuildProvidesEverySoundAsAPlayableWav) {
  for (std::string_view name : {kSoundDictationStart, kSoundDictationStop, kSoundPaste,
                                kSoundPendingLock, kSoundNotification}) {
    auto found = find_sound_file(name, sound_folders());
    ASSERT_TRUE(found.has_value()) << name;
    auto bytes = read_file(*found);
    ASSERT_TRUE(bytes.has_value()) << name;
    EXPECT_TRUE(platform::parse_wav(*bytes).has_value()) << name;
  }
}

TEST(FeedbackSounds, FoldersEndInTheSoundsVersionAndKeepTheirOrder) {
  auto folders = sound_folders();
  ASSERT_GE(folders.size(), 2u);
  for (const auto& folder : folders) {
    EXPECT_EQ(folder.filename(), "v12");
    EXPECT_EQ(folder.parent_path().filename(), "sounds");
  }
  // The working directory comes last and the executable's folder just before it. The size check
  // above keeps size() - 2 from wrapping around.
  EXPECT_EQ(folders.back(), std::filesystem::current_path() / "assets" / "sounds" / "v12");
  const auto exe =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "assets" / "sounds" / "v12";
  EXPECT_EQ(folders[folders.size() - 2], exe);
}

TEST(FeedbackSounds, FirstFolderHoldingTheFileWins) {
  testing::TempDataFolder scratch;
  scratch.write("exe/paste.wav", "x");
  scratch.write("cwd/paste.wav", "x");
  scratch.write("cwd/popo-lock.wav", "x");
  // "dev" is never created, so the search also has to pass over a folder that doesn't exist.
  const std::vector<std::filesystem::path> folders = {scratch.file("dev"), scratch.file("exe"),
                                                      scratch.file("cwd")};
  EXPECT_EQ(find_sound_file("paste.wav", folders), scratch.file("exe/paste.wav"));
  EXPECT_EQ(find_sound_file("popo-lock.wav", folders), scratch.file("cwd/popo-lock.wav"));
  EXPECT_EQ(find_sound_file("Notification.wav", folders), std::nullopt);
}

TEST(FeedbackSounds, MissingOrUnplayableFilesNeverFail) {
  platform::FakeSoundOutput output;
  play_sound(output, "no-such-sound.wav");
  EXPECT_TRUE(output.played.empty());
  // From here the output refuses to play; the test passes if the call simply returns.
  output.failure = "refused";
  play_sound(output, kSoundPaste);  // found in the build tree, refused: only logged
}

}  // namespace
}  // namespace torvel::dictation
