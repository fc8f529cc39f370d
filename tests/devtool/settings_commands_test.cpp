/*
 * Runs the devtool's settings commands as child processes and checks their output, error text and
 * the files they leave. A shared fixture gives each test a private data folder, and run() starts
 * one process per command. What one command saves can therefore reach the next only through that
 * folder. The tests cover the paths, a save and load with an API key that must not be printed, and
 * input that is refused.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json/value.h"

namespace torvel {
namespace {

// The two streams are kept apart so that a test can compare the error text exactly. The exit code
// stays at -1 if the command does not start or does not exit normally.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs torvel_devtool with APPDATA set to a private folder.
class DevtoolSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvel-devtool-XXXXXX");
    folder_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  RunResult run(const std::string& arguments, const std::string& input = "") {
    // Both files lie beside the Torvel folder that the devtool uses, not inside it, and each run
    // overwrites them.
    const auto in = folder_ / "stdin";
    const auto err = folder_ / "stderr";
    std::ofstream(in) << input;
    // No session bus: the user's own Secret Service is never touched; the key goes to the
    // protected file inside the private folder.
    const std::string command = "APPDATA='" + folder_.string() +
                                "' XDG_CONFIG_HOME= DISPLAY= "
                                "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/torvel-bus " +
                                std::string(TORVEL_DEVTOOL_PATH) + " " + arguments + " < '" +
                                in.string() + "' 2> '" + err.string() + "'";
    RunResult result;
    // The pipe carries standard output only. Standard error goes to a file, so the child cannot
    // stall on a second pipe that nobody is reading.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      result.out.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The error file is read after pclose has waited for the child, when its text is complete.
    std::ifstream err_in(err);
    result.err.assign(std::istreambuf_iterator<char>(err_in), std::istreambuf_iterator<char>());
    return result;
  }

  std::filesystem::path folder_;
};

TEST_F(DevtoolSettings, PathsNameTheDataFolder) {
  auto result = run("paths");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  auto paths = json::parse(result.out);
  ASSERT_TRUE(paths) << result.out;
  // APPDATA names the parent folder; the program adds its own "Torvel" below it.
  EXPECT_EQ(paths->find("rootDirectory")->as_string(), (folder_ / "Torvel").string());
  EXPECT_EQ(paths->find("settingsPath")->as_string(), (folder_ / "Torvel/settings.json").string());
}

TEST_F(DevtoolSettings, SaveThenLoadRoundTripsWithoutTheKey) {
  // The padded name and the key are the two values that must come back changed: " Ada " is trimmed
  // to "Ada" and the key is returned as an empty string.
  auto saved = run("settings-save",
                   R"({"displayName": " Ada ", "aiPostProcessing": {"apiKey": "sk-devtool"},
                       "phrases": [{"phrase": "sig", "text": "Best"}]})");
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  auto loaded = run("settings-load");
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  // The save prints the settings as they were stored, so its output must equal that of a later
  // load in a new process.
  EXPECT_EQ(saved.out, loaded.out);
  auto settings = json::parse(loaded.out);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->find("displayName")->as_string(), "Ada");
  EXPECT_EQ(settings->find("aiPostProcessing")->find("apiKey")->as_string(), "");
  EXPECT_EQ(settings->find("phrases")->as_array().size(), 1u);

  auto backup = run("settings-backup");
  ASSERT_EQ(backup.exit_code, 0) << backup.err;
  EXPECT_EQ(backup.out.find("sk-devtool"), std::string::npos);

  auto secret = run("secret-read");
  ASSERT_EQ(secret.exit_code, 0) << secret.err;
  EXPECT_EQ(secret.out.find("sk-devtool"), std::string::npos);
  // The key itself is not shown, but it is reported as configured. This tells a hidden key from
  // one that was lost in the save.
  EXPECT_NE(secret.out.find(R"("configured":true)"), std::string::npos) << secret.out;
}

TEST_F(DevtoolSettings, FailuresPrintTheExactTextAndExitOne) {
  // The column is that of the number's last character: 500.0 fills columns 16 to 20. A whole value
  // written with a decimal point is still refused for an integer field.
  auto bad = run("settings-save", R"({"hangoverMs": 500.0})");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "invalid type: floating point `500.0`, expected i32 at line 1 column 20\n");
  // The refused input must leave no settings file behind, not even a partly filled one.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "Torvel/settings.json"));

  // An output stream does not create missing folders, so the folder is made before the empty file
  // is written.
  std::filesystem::create_directories(folder_ / "Torvel");
  std::ofstream(folder_ / "Torvel/settings.json") << "";
  auto load = run("settings-load");
  EXPECT_EQ(load.exit_code, 1);
  // An empty settings file is an error; it is not treated as a missing file that would give the
  // defaults.
  EXPECT_EQ(load.err, "EOF while parsing a value at line 1 column 0\n");
}

}  // namespace
}  // namespace torvel
