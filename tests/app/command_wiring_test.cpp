// The desktop program's command services: the launch-at-login entry names this program's file.

#include "app/command_wiring.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "fixtures/temp_data_folder.h"

namespace torvel::app {
namespace {

TEST(CommandWiring, TheAutostartEntryNamesThisProgram) {
  testing::TempDataFolder folder;
  const char* old = ::getenv("XDG_CONFIG_HOME");
  // The value is copied into a string because the pointer from getenv may no longer be valid once
  // setenv changes the same variable.
  const std::string previous = old != nullptr ? old : "";
  ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
  auto services = app_command_services();
  ASSERT_TRUE(services.autostart);
  ASSERT_TRUE(services.autostart->enable().has_value());
  const std::string entry = folder.read("autostart/Torvel.desktop");
  // A variable that was unset is removed again rather than set to an empty string, so later tests
  // in this process find the environment as it was.
  if (old != nullptr) {
    ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // /proc/self/exe resolves to whichever process opens it, so an entry holding that path would not
  // name this program. The link must be resolved when the entry is written.
  EXPECT_EQ(entry.find("/proc/self/exe"), std::string::npos) << entry;
  EXPECT_NE(entry.find(std::filesystem::read_symlink("/proc/self/exe").string()), std::string::npos)
      << entry;
}

}  // namespace
}  // namespace torvel::app
