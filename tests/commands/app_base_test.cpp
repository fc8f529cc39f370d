/*
 * Checks how a base folder is chosen from three optional inputs: an override, the executable's
 * path and the working folder. One test builds a small folder tree on disk, runs a table of cases
 * against it, then tries no inputs at all. Together the cases fix the order of preference: a
 * usable override, a checkout found from the executable or the working folder, the executable's
 * own folder, and last the working folder.
 */
#include <gtest/gtest.h>

#include "commands/app_base.h"
#include "fixtures/temp_data_folder.h"

namespace torvel::commands {
namespace {

namespace fs = std::filesystem;

TEST(AppBaseDirectory, OverrideCheckoutInstalledAndNothing) {
  testing::TempDataFolder folder;
  // Canonical from the start, since results are compared as strings and a temp folder reached
  // through a symlink would not match a canonicalised override.
  const fs::path root = fs::canonical(folder.path());
  // A checkout with its two markers, a build folder deep inside it, an installed program
  // elsewhere, a folder with only one marker, and a folder whose marker is a folder.
  folder.write("checkout/src/app/app_config.cpp", "");
  folder.write("checkout/frontend/package.json", "{}");
  // The executables that the cases place in here are never created, so the checkout, three levels
  // up, must be found without them existing.
  fs::create_directories(root / "checkout/build/tools/devtool");
  folder.write("installed/bin/torvel_voice", "");
  folder.write("half/frontend/package.json", "{}");
  fs::create_directories(root / "half/bin");
  fs::create_directories(root / "odd/src/app/app_config.cpp");
  folder.write("odd/frontend/package.json", "{}");
  fs::create_directories(root / "odd/bin");
  folder.write("a-file", "");
  // As an override, link/bin/.. resolves to installed; an executable path through link must keep
  // link in the result.
  fs::create_directory_symlink(root / "installed", root / "link");

  struct Case {
    std::string label;
    AppBaseInputs inputs;
    std::string expected;
  };
  const fs::path installed_exe = root / "installed/bin/torvel_voice";
  // root holds no markers itself, so passing it as the working folder shows that the executable's
  // folder is preferred to it.
  const std::vector<Case> cases = {
      {"override wins inside a checkout",
       {(root / "installed").string(), root / "checkout/build/tools/devtool/x", root},
       (root / "installed").string()},
      {"override is canonical",
       {(root / "link/bin/..").string(), installed_exe, root},
       (root / "installed").string()},
      {"override naming a file is ignored",
       {(root / "a-file").string(), installed_exe, root},
       (root / "installed/bin").string()},
      {"missing override is ignored",
       {(root / "missing").string(), installed_exe, root},
       (root / "installed/bin").string()},
      {"empty override is ignored",
       {std::string(), installed_exe, root},
       (root / "installed/bin").string()},
      {"executable deep in a checkout",
       {std::nullopt, root / "checkout/build/tools/devtool/torvel_devtool", root / "installed"},
       (root / "checkout").string()},
      {"working folder at the checkout root",
       {std::nullopt, installed_exe, root / "checkout"},
       (root / "checkout").string()},
      {"package.json alone is no checkout",
       {std::nullopt, root / "half/bin/p", root / "half"},
       (root / "half/bin").string()},
      {"a marker that is a folder is no checkout",
       {std::nullopt, root / "odd/bin/p", root / "odd"},
       (root / "odd/bin").string()},
      {"installed program, not canonicalised",
       {std::nullopt, root / "link/bin/torvel_voice", std::nullopt},
       (root / "link/bin").string()},
      {"only a working folder",
       {std::nullopt, std::nullopt, root / "installed"},
       (root / "installed").string()},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_app_base_directory(c.inputs);
    // Stops the test here on an error, because the next line dereferences the result.
    ASSERT_TRUE(resolved) << c.label;
    EXPECT_EQ(*resolved, c.expected) << c.label;
  }
  auto nothing = resolve_app_base_directory(AppBaseInputs{});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message, "Unable to resolve Torvel app base directory.");
}

}  // namespace
}  // namespace torvel::commands
