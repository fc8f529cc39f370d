// scripts/run.sh and scripts/build.sh, run on a copy of the scripts beside a small front end, with
// stand-ins for npm and cmake that note how they were called: the program is started after
// building only its own targets, and the front end is built again only when a source changed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"

namespace torvel::testing {
namespace {

const std::filesystem::path kSource = TORVEL_TEST_SOURCE_DIR;

class BuildScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* script : {"build.sh", "run.sh"}) {
      folder.write(std::filesystem::path("repo/scripts") / script,
                   read(kSource / "scripts" / script));
    }
    folder.write("repo/scripts/setup.sh", "echo setup >> \"$LOG\"\n");
    folder.write("repo/frontend/package.json", "{}\n");
    folder.write("repo/frontend/src/main.tsx", "export {};\n");
    folder.write("repo/frontend/tests/page.test.ts", "test\n");
    // The stand-ins: npm "builds" the front end; cmake notes its arguments.
    write_tool("npm", "echo \"npm $*\" >> \"$LOG\"\nmkdir -p dist && touch dist/index.html\n");
    write_tool("cmake", "echo \"cmake $*\" >> \"$LOG\"\n");
  }

  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void write_tool(const std::string& name, const std::string& body) {
    folder.write("bin/" + name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(folder.file("bin/" + name), std::filesystem::perms::owner_all);
  }

  // Runs a script of the copy; the lines the stand-ins wrote meanwhile.
  std::vector<std::string> run(const std::string& script, std::vector<std::string> args = {},
                               std::map<std::string, std::optional<std::string>> env = {}) {
    std::filesystem::remove(folder.file("log"));
    ProgramOptions options;
    options.args = {folder.file("repo/scripts/" + script).string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = std::move(env);
    options.env["LOG"] = folder.file("log").string();
    options.env["PATH"] = folder.file("bin").string() + ":/usr/bin:/bin";
    const ProgramRun ran = run_program("/bin/bash", options);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    std::vector<std::string> lines;
    std::ifstream in(folder.file("log"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  static std::vector<std::string> builds(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (line.starts_with("npm") || line.starts_with("cmake --build")) found.push_back(line);
    }
    return found;
  }

  TempDataFolder folder;
};

TEST_F(BuildScripts, TheFrontEndIsBuiltAgainOnlyWhenASourceChanged) {
  struct Step {
    const char* what;
    std::string file;     // written before the build ("" for none)
    bool frontend_built;  // npm ran
  };
  const std::vector<Step> steps = {
      {"the first build", "", true},
      {"nothing changed", "", false},
      {"a source changed", "repo/frontend/src/main.tsx", true},
      {"a source added", "repo/frontend/src/more.ts", true},
      {"only a test changed", "repo/frontend/tests/page.test.ts", false},
      {"installed packages changed", "repo/frontend/node_modules/x/index.js", false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (!step.file.empty()) folder.write(step.file, std::string(step.what) + "\n");
    const auto lines = builds(run("build.sh"));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().starts_with("npm run"), step.frontend_built) << lines.front();
    // Without arguments every target is built.
    EXPECT_TRUE(lines.back().starts_with("cmake --build build -j")) << lines.back();
    EXPECT_EQ(lines.back().find("--target"), std::string::npos) << lines.back();
  }
  // A removed build output is built again, sources unchanged.
  std::filesystem::remove_all(folder.file("repo/frontend/dist"));
  EXPECT_TRUE(builds(run("build.sh")).front().starts_with("npm run"));
}

TEST_F(BuildScripts, RunBuildsOnlyTheProgramItStarts) {
  // No display: run.sh stops after the build and says how to get one.
  const auto lines =
      run("run.sh", {}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "setup");
  const auto built = builds(lines);
  ASSERT_FALSE(built.empty());
  EXPECT_TRUE(built.back().starts_with("cmake --build build -j"));
  EXPECT_TRUE(built.back().ends_with(" --target torvel_voice")) << built.back();
}

}  // namespace
}  // namespace torvel::testing
