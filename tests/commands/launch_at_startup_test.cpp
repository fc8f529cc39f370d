// Launch at login: what the entry service is asked, the error texts, and a save that is all or
// nothing.

#include "commands/launch_at_startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/temp_data_folder.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"

namespace torvel::commands {
namespace {

// An entry service that records what it is asked and refuses what a case says.
class ScriptedAutostart final : public platform::Autostart {
 public:
  Result<void> enable() override {
    calls.push_back("enable");
    if (refuse_enable) return fail("the folder is read-only");
    enabled = true;
    return {};
  }
  Result<void> disable() override {
    calls.push_back("disable");
    if (refuse_disable) return fail("the entry is locked");
    enabled = false;
    return {};
  }
  Result<bool> is_enabled() override {
    calls.push_back("is_enabled");
    if (refuse_read) return fail("the folder cannot be read");
    return enabled;
  }
  bool enabled = false;
  bool refuse_enable = false;
  bool refuse_disable = false;
  bool refuse_read = false;
  std::vector<std::string> calls;
};

TEST(LaunchAtStartup, AsksWhatIsNeededAndPrefixesRefusals) {
  struct Case {
    std::string name;
    bool want;
    bool was_enabled;
    bool refuse_enable, refuse_disable, refuse_read;
    std::vector<std::string> calls;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"enable, already on", true, true, false, false, false, {"enable"}, std::nullopt},
      {"enable", true, false, false, false, false, {"enable"}, std::nullopt},
      {"enable refused",
       true,
       false,
       true,
       false,
       false,
       {"enable"},
       "Failed to enable launch at startup: the folder is read-only"},
      {"disable", false, true, false, false, false, {"is_enabled", "disable"}, std::nullopt},
      {"disable, nothing there", false, false, false, false, false, {"is_enabled"}, std::nullopt},
      {"disable refused",
       false,
       true,
       false,
       true,
       false,
       {"is_enabled", "disable"},
       "Failed to disable launch at startup: the entry is locked"},
      {"state unreadable",
       false,
       true,
       false,
       false,
       true,
       {"is_enabled"},
       "Failed to read launch at startup state: the folder cannot be read"},
  };
  for (const Case& c : cases) {
    ScriptedAutostart autostart;
    autostart.enabled = c.was_enabled;
    autostart.refuse_enable = c.refuse_enable;
    autostart.refuse_disable = c.refuse_disable;
    autostart.refuse_read = c.refuse_read;
    auto applied = apply_launch_at_startup(&autostart, c.want);
    EXPECT_EQ(autostart.calls, c.calls) << c.name;
    if (c.error) {
      ASSERT_FALSE(applied.has_value()) << c.name;
      EXPECT_EQ(applied.error().message, *c.error) << c.name;
    } else {
      EXPECT_TRUE(applied.has_value()) << c.name;
      EXPECT_EQ(autostart.enabled, c.want) << c.name;
    }
  }
  EXPECT_EQ(apply_launch_at_startup(nullptr, true).error().message,
            "Launch at login is not available on this desktop.");
}

TEST(LaunchAtStartup, ASaveIsAllOrNothing) {
  testing::TempDataFolder folder;
  settings::AppSettings previous = settings::default_app_settings();
  ASSERT_TRUE(settings::persist_settings(previous).has_value());
  const std::string stored = folder.read("Torvel/settings.json");
  settings::AppSettings next = previous;
  next.launch_at_startup = true;
  next.mascot_enabled = !previous.mascot_enabled;

  // The entry is refused: nothing was saved.
  {
    ScriptedAutostart autostart;
    autostart.refuse_enable = true;
    auto saved = persist_settings_and_apply_autostart(&autostart, previous, next);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message, "Failed to enable launch at startup: the folder is read-only");
    EXPECT_EQ(folder.read("Torvel/settings.json"), stored);
  }
  // The save fails after the entry changed: the entry is put back.
  {
    ScriptedAutostart autostart;
    std::filesystem::remove(folder.file("Torvel/settings.json"));
    std::filesystem::create_directories(folder.file("Torvel/settings.json"));
    auto saved = persist_settings_and_apply_autostart(&autostart, previous, next);
    EXPECT_FALSE(saved.has_value());
    EXPECT_FALSE(autostart.enabled);
    EXPECT_EQ(autostart.calls, (std::vector<std::string>{"is_enabled", "enable", "disable"}));
    std::filesystem::remove_all(folder.file("Torvel/settings.json"));
  }
  // Both work: saved, and the entry follows.
  {
    ScriptedAutostart autostart;
    ASSERT_TRUE(persist_settings_and_apply_autostart(&autostart, previous, next).has_value());
    EXPECT_TRUE(autostart.enabled);
    auto reloaded = settings::load_settings();
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(reloaded->launch_at_startup, true);
    EXPECT_EQ(reloaded->mascot_enabled, next.mascot_enabled);
  }
}

}  // namespace
}  // namespace torvel::commands
