/*
 * Checks that a TempDataFolder points APPDATA at itself while it lives, then restores the earlier
 * state and deletes its folder.
 */
#include "fixtures/temp_data_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace torvel {
namespace {

// Keeps an unset variable (nullopt) distinct from one set to an empty string.
std::optional<std::string> appdata() {
  const char* value = ::getenv("APPDATA");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TempDataFolder, PointsAppDataAtItselfThenRestoresAndRemoves) {
  for (const std::optional<std::string>& before :
       {std::optional<std::string>(), std::optional<std::string>("/earlier/value")}) {
    if (before) {
      ::setenv("APPDATA", before->c_str(), 1);
    } else {
      ::unsetenv("APPDATA");
    }
    // Declared outside the inner scope so the path can still be checked once the folder is
    // destroyed.
    std::filesystem::path seen;
    {
      testing::TempDataFolder folder;
      seen = folder.path();
      EXPECT_EQ(appdata(), folder.path().string());
      EXPECT_TRUE(std::filesystem::is_directory(seen));
      folder.write("Torvel/settings.json", "{}");
      EXPECT_EQ(folder.read("Torvel/settings.json"), "{}");
      std::filesystem::create_directories(folder.file("locked/inner"));
      // Without permissions an ordinary user cannot list this directory, so removal has to cope
      // with a locked, non-empty one.
      std::filesystem::permissions(folder.file("locked"), std::filesystem::perms::none);
    }
    EXPECT_EQ(appdata(), before);
    EXPECT_FALSE(std::filesystem::exists(seen));
  }
  ::unsetenv("APPDATA");
}

}  // namespace
}  // namespace torvel
