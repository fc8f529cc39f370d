// recipe-run: runs a saved recipe of the data folder's settings on a text, with the provider the
// settings select, as the recipes page's try-out does (no clipboard, no overlay).

#include <iostream>

#include "command_registry.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "insertion/recipe_commands.h"

namespace torvel::devtool {
namespace {

Result<void> recipe_run(Args args) {
  auto recipe = option_value(args, "--recipe");
  auto input = option_value(args, "--input");
  if (!recipe || !input) return fail("--recipe and --input are required.");
  auto output = insertion::run_recipe(*recipe, *input);
  if (!output) return fail(output.error());
  std::cout << json::to_string(json::Object{{"output", *output}}) << "\n";
  return {};
}

TORVEL_DEVTOOL_COMMAND("recipe-run", "--recipe ID --input T", recipe_run);

}  // namespace
}  // namespace torvel::devtool
