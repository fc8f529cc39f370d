// save_settings in the dispatcher: the recipe-picker shortcut is registered again only when it (or
// the recipes switch) changed, and a refused shortcut brings the previous one back while every
// other change of the save stays.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "command_harness.h"
#include "commands/minimal_desktop.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "fixtures/temp_data_folder.h"
#include "platform/fake/fakes.h"

namespace torvel::commands {
namespace {

// One call of the shortcut hook as the dispatcher made it; the order in the vector is the order of
// the calls.
struct Registration {
  settings::RecipePickerHotkey hotkey;
  bool recipes_enabled = false;
};

// Runs real dispatcher commands against a temporary data folder, with one desktop hook swapped for
// a recorder that can refuse.
class SaveSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    CommandServices services;
    services.autostart = std::make_shared<platform::FakeAutostart>();
    harness.emplace(std::move(services));
    auto& context = harness->dispatcher().context();
    // The hook is replaced in a copy of the minimal desktop, so the other services keep working as
    // that desktop provides them.
    auto desktop = std::make_shared<DesktopServices>(*minimal_desktop_services(context));
    desktop->register_recipe_picker_hotkey = [this](const settings::RecipePickerHotkey& hotkey,
                                                    bool enabled) -> Result<void> {
      registrations.push_back({hotkey, enabled});
      // The call is recorded before this check, so size 1 means the first registration of a save.
      // The second one, which puts the old shortcut back, is let through.
      if (refuse_next && registrations.size() == 1) {
        return fail("Failed to register recipe picker hotkey: taken by another program");
      }
      return {};
    };
    context.set_desktop(desktop);
  }

  // Reads the settings back through a command, as a page would, so a test sees what was stored and
  // not what it sent.
  json::Value stored_settings() {
    auto answer = harness->call("load_fast_setup_snapshot");
    EXPECT_TRUE(answer && answer->ok);
    return *json::parse(answer->text)->find("settings");
  }
  // Events and registrations are emptied first, so the counts checked afterwards belong to this
  // one save.
  std::optional<testing::Answer> save(const json::Value& settings) {
    harness->clear_events();
    registrations.clear();
    return harness->call("save_settings",
                         json::to_string(json::Value(json::Object{{"settings", settings}})));
  }
  std::size_t setup_events() const {
    std::size_t count = 0;
    for (const auto& event : harness->events())
      count += event.name == "setup-changed-event";
    return count;
  }

  // Declared before the harness, so the folder is still there while the harness is being
  // destroyed.
  testing::TempDataFolder folder;
  std::optional<testing::CommandHarness> harness;
  std::vector<Registration> registrations;
  bool refuse_next = false;
};

TEST_F(SaveSettings, TheShortcutIsRegisteredOnlyWhenItChanged) {
  auto settings = stored_settings();
  auto same = save(settings);
  ASSERT_TRUE(same && same->ok) << (same ? same->text : "");
  EXPECT_TRUE(registrations.empty());
  // The pages hold this snapshot already (the load above sent it).
  EXPECT_EQ(setup_events(), 0u);

  *settings.find("mascotEnabled") = json::Value(!settings.find("mascotEnabled")->as_bool());
  ASSERT_TRUE(save(settings)->ok);
  EXPECT_TRUE(registrations.empty());
  EXPECT_EQ(setup_events(), 1u);

  // The recipes switch is passed to the hook as its enabled flag, so flipping it must register
  // again although the key itself is unchanged.
  const bool recipes = settings.find("recipesEnabled")->as_bool();
  *settings.find("recipesEnabled") = json::Value(!recipes);
  ASSERT_TRUE(save(settings)->ok);
  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].recipes_enabled, !recipes);
}

TEST_F(SaveSettings, ARefusedShortcutBringsThePreviousOneBack) {
  auto settings = stored_settings();
  // The new key has to differ from the stored one, whatever that is: 0x4B is replaced by 0x4C,
  // anything else by 0x4B.
  const auto previous_key = settings.find("recipePickerHotkey")->find("virtualKey")->as_u64();
  const bool previous_mascot = settings.find("mascotEnabled")->as_bool();
  *settings.find("recipePickerHotkey")->find("virtualKey") =
      json::Value(std::uint64_t{previous_key == 0x4B ? 0x4Cu : 0x4Bu});
  *settings.find("mascotEnabled") = json::Value(!previous_mascot);
  refuse_next = true;
  auto refused = save(settings);
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->text,
            "The Recipes shortcut could not be registered, so the previous shortcut was restored: "
            "Failed to register recipe picker hotkey: taken by another program");
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_EQ(registrations[1].hotkey.virtual_key, previous_key);
  // A refused save sends two events where the accepted change above sends one.
  EXPECT_EQ(setup_events(), 2u);

  // Loaded afresh: the key is the old one again, while the mascot switch sent in the same save
  // keeps its new value.
  const auto stored = stored_settings();
  EXPECT_EQ(stored.find("recipePickerHotkey")->find("virtualKey")->as_u64(), previous_key);
  EXPECT_EQ(stored.find("mascotEnabled")->as_bool(), !previous_mascot);
}

}  // namespace
}  // namespace torvel::commands
