/*
 * Checks how the data folder and the paths inside it are derived from environment variables, and
 * how path text is converted. The variables belong to the whole process, so a scoped helper
 * changes them and its destructor restores them. Expected values are compared as text, without
 * creating the folders.
 */
#include "settings/data_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>

namespace torvel::settings {
namespace {

// Sets or unsets the variables for one test and puts them back afterwards.
class Environment {
 public:
  void set(const char* name, std::optional<std::string> value) {
    // Only the first change to a name records its value, so setting it twice still restores the
    // original. An absent variable is kept as nullopt, distinct from an empty one.
    if (!saved_.contains(name)) {
      const char* old = ::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string current_directory() {
  return std::filesystem::current_path().string();
}

TEST(ResolveDataPaths, TakesTheFirstBaseFolderThatIsDefined) {
  struct Case {
    std::optional<std::string> appdata, xdg, home;
    std::string root;
  };
  // An empty APPDATA still counts as defined and gives the relative root "Torvel", while an empty
  // HOME falls through to the current directory.
  const std::vector<Case> cases = {
      {"/users/ada/roaming", "/ignored", "/home/ada", "/users/ada/roaming/Torvel"},
      {"/data/", std::nullopt, std::nullopt, "/data/Torvel"},
      {"", "/ignored", "/home/ada", "Torvel"},
      {std::nullopt, "/cfg", "/home/ada", "/cfg/Torvel"},
      {std::nullopt, std::nullopt, "/home/ada", "/home/ada/.config/Torvel"},
      {std::nullopt, std::nullopt, std::nullopt, current_directory() + "/Torvel"},
      {std::nullopt, std::nullopt, "", current_directory() + "/Torvel"},
  };
  for (const auto& c : cases) {
    // Constructed per row, so its destructor restores the variables before the next row.
    Environment environment;
    environment.set("APPDATA", c.appdata);
    environment.set("XDG_CONFIG_HOME", c.xdg);
    environment.set("HOME", c.home);
    auto paths = resolve_data_paths();
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, (TorvelDataPaths{c.root, c.root + "/settings.json", c.root + "/history.db",
                                       c.root + "/logs"}))
        << c.root;
    EXPECT_EQ(resolve_data_paths(), paths) << "nothing is cached between calls";
  }
}

TEST(ResolveDataPaths, CreatesNothingAndReplacesBytesThatAreNotUtf8) {
  Environment environment;
  environment.set("APPDATA", std::string("/tmp/no-such-\xff-folder"));
  auto paths = resolve_data_paths();
  ASSERT_TRUE(paths);
  // The lone byte 0xFF is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(paths->root_directory, "/tmp/no-such-\xEF\xBF\xBD-folder/Torvel");
  EXPECT_FALSE(std::filesystem::exists("/tmp/no-such-\xff-folder"));
}

TEST(ResolveDataPaths, StoredModelPathsResolveWithSlashes) {
  EXPECT_EQ(path_from_stored_text("models\\parakeet-tdt-0.6b-v3-int8"),
            std::filesystem::path("models/parakeet-tdt-0.6b-v3-int8"));
  // C3 A9 is a complete sequence and stays; the final C3 lacks its continuation byte and is
  // replaced.
  EXPECT_EQ(path_to_string(std::filesystem::path("/a/\xc3\xa9/\xc3")), "/a/\xc3\xa9/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace torvel::settings
