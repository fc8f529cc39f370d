/*
 * Checks that a path counts as chosen only for the window it was given to and only when spelled
 * exactly the same, until the memory is cleared.
 */
#include <gtest/gtest.h>

#include "shell/chosen_paths.h"

namespace torvel::shell {
namespace {

TEST(ChosenPaths, APathCountsOnlyForTheWindowItWasReturnedTo) {
  // The remembered paths belong to the whole process and not to this test, so earlier ones are
  // cleared first.
  forget_chosen_paths();
  remember_chosen_path("main", "/home/ada/exports/history.json");
  // [window, path, chosen]
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"main", "/home/ada/exports/history.json", true},
      // Written another way: through a link "other/.." may lead somewhere else.
      {"main", "/home/ada/exports/./history.json", false},
      {"main", "/home/ada/other/../exports/history.json", false},
      {"overlay", "/home/ada/exports/history.json", false},
      {"main", "/home/ada/exports/history.csv", false},
      {"main", "/home/ada/exports", false},
  };
  for (const auto& [window, path, chosen] : cases) {
    EXPECT_EQ(was_path_chosen(window, path), chosen) << window << " " << path;
  }
  forget_chosen_paths();
  EXPECT_FALSE(was_path_chosen("main", "/home/ada/exports/history.json"));
}

}  // namespace
}  // namespace torvel::shell
