/*
 * Tests the removal of the "mascot" entry from a saved window-state file, first as a pure text
 * function and then on disk. The text function reports whether it removed the entry, found none or
 * could not accept the JSON, and gives new text just in the first case. The file tests check that
 * this result decides between rewriting the file, leaving it alone and logging.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/window_state.h"
#include "core/log.h"
#include "fixtures/temp_data_folder.h"

namespace torvel::app {
namespace {

using Kind = MascotRemoval::Kind;

// Just a top-level key spelled exactly "mascot" counts. A rewritten document has its keys sorted
// by bytes at each level, so "B" comes before "a" and "é" after "b", and it ends with a newline.
TEST(RemoveMascotEntry, RewritesOnlyWhenTheEntryWasThere) {
  const struct {
    const char* name;
    const char* input;
    Kind kind;
    // Empty unless the kind is Removed, so a caller must look at the kind before writing the text
    // anywhere.
    const char* output;
  } cases[] = {
      {"only mascot", R"({"mascot":{"x":1}})", Kind::Removed, "{}\n"},
      {"keys sorted, two-space indent",
       R"({"zeta":{"width":800,"maximized":false},"mascot":{"x":5},"main":{"y":2,"x":-1,"list":[1,[],{}]}})",
       Kind::Removed,
       "{\n  \"main\": {\n    \"list\": [\n      1,\n      [],\n      {}\n    ],\n    \"x\": -1,\n"
       "    \"y\": 2\n  },\n  \"zeta\": {\n    \"maximized\": false,\n    \"width\": 800\n  "
       "}\n}\n"},
      {"byte order of keys", R"({"mascot":1,"b":1,"B":2,"é":3,"a":4})", Kind::Removed,
       "{\n  \"B\": 2,\n  \"a\": 4,\n  \"b\": 1,\n  \"é\": 3\n}\n"},
      {"white space around", " \n{\"mascot\":null}\t\n", Kind::Removed, "{}\n"},
      {"no mascot", R"({"main":{"x":1}})", Kind::NoEntry, ""},
      {"capitalised key stays", R"({"Mascot":{"x":1}})", Kind::NoEntry, ""},
      {"nested mascot stays", R"({"main":{"mascot":1}})", Kind::NoEntry, ""},
      {"empty object", "{}", Kind::NoEntry, ""},
      {"top-level array", R"([{"mascot":1}])", Kind::InvalidJson, ""},
      {"text after the object", R"({"mascot":1} x)", Kind::InvalidJson, ""},
      {"second object", R"({"mascot":1}{})", Kind::InvalidJson, ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"mascot\":1}", Kind::InvalidJson, ""},
      {"empty file", "", Kind::InvalidJson, ""},
      {"syntax error", R"({"mascot":1,})", Kind::InvalidJson, ""},
  };
  for (const auto& c : cases) {
    const auto removal = remove_mascot_entry(c.input);
    EXPECT_EQ(removal.kind, c.kind) << c.name;
    EXPECT_EQ(removal.text, c.output) << c.name;
  }
}

// The outer object is one level and the brackets add depth - 1 more: nested(3) gives
// {"mascot":1,"a":[[]]}. A depth of 127 is accepted and 129 refused, while 128 itself is not
// pinned down.
TEST(RemoveMascotEntry, NestingLimit) {
  auto nested = [](int depth) {
    return "{\"mascot\":1,\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_EQ(remove_mascot_entry(nested(127)).kind, Kind::Removed);
  EXPECT_EQ(remove_mascot_entry(nested(129)).kind, Kind::InvalidJson);
}

// The log lies in its own folder, apart from the state file, so taking write permission from the
// state folder does not stop the logging.
class CleanupWindowState : public ::testing::Test {
 protected:
  void SetUp() override {
    log_path_ = folder_.file("log/torvel.log");
    ASSERT_TRUE(install_log_file(log_path_).has_value());
  }
  void TearDown() override { uninstall_log_sink(); }

  std::string log() const { return folder_.read("log/torvel.log"); }
  std::filesystem::path state_path() const {
    // The folder's name is the identifier that the tests pass to cleanup_window_state; the two
    // must stay the same.
    return folder_.file("com.torvel.voice.setup/.window-state.json");
  }

  testing::TempDataFolder folder_;
  std::filesystem::path log_path_;
};

TEST_F(CleanupWindowState, RemovesTheMascotEntryAndLogsIt) {
  folder_.write("com.torvel.voice.setup/.window-state.json",
                R"({"mascot":{"x":1},"main":{"width":1380}})");
  cleanup_window_state("com.torvel.voice.setup");
  EXPECT_EQ(folder_.read("com.torvel.voice.setup/.window-state.json"),
            "{\n  \"main\": {\n    \"width\": 1380\n  }\n}\n");
  EXPECT_NE(log().find("[torvel_shell_lib::diagnostics][INFO] window state cleanup removed mascot "
                       "entry path=" +
                       state_path().string()),
            std::string::npos);
}

TEST_F(CleanupWindowState, FileWithoutMascotIsLeftByteForByte) {
  // The uneven spacing would not survive a parse and rewrite, so it reveals a needless one.
  const std::string original = "{ \"main\" : {\"width\":1380},\n \"a\": 1 }";
  folder_.write("com.torvel.voice.setup/.window-state.json", original);
  // The time stamp catches a rewrite with the very same bytes, which comparing the content would
  // miss.
  const auto before = std::filesystem::last_write_time(state_path());
  cleanup_window_state("com.torvel.voice.setup");
  EXPECT_EQ(folder_.read("com.torvel.voice.setup/.window-state.json"), original);
  EXPECT_EQ(std::filesystem::last_write_time(state_path()), before);
  EXPECT_EQ(log(), "");
}

TEST_F(CleanupWindowState, InvalidFileIsLeftAndLogged) {
  // An array is well-formed JSON, but anything other than an object at the top is reported as
  // invalid.
  folder_.write("com.torvel.voice.setup/.window-state.json", "[1]");
  cleanup_window_state("com.torvel.voice.setup");
  EXPECT_EQ(folder_.read("com.torvel.voice.setup/.window-state.json"), "[1]");
  EXPECT_NE(log().find("window state cleanup skipped: invalid json path=" + state_path().string()),
            std::string::npos);
}

TEST_F(CleanupWindowState, MissingOrNonUtf8FileIsIgnoredSilently) {
  cleanup_window_state("com.torvel.voice.setup");
  EXPECT_FALSE(std::filesystem::exists(state_path()));
  // The byte 0xFF cannot occur in UTF-8. The entry is there, but the file is neither changed nor
  // logged, unlike a readable file with bad JSON.
  folder_.write("com.torvel.voice.setup/.window-state.json", "{\"mascot\":\"\xff\"}");
  cleanup_window_state("com.torvel.voice.setup");
  EXPECT_EQ(folder_.read("com.torvel.voice.setup/.window-state.json"), "{\"mascot\":\"\xff\"}");
  EXPECT_EQ(log(), "");
}

TEST_F(CleanupWindowState, UnwritableFileIsLogged) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
  folder_.write("com.torvel.voice.setup/.window-state.json", R"({"mascot":1})");
  // Read and execute on the folder still let the state file be found and read, but no entry can be
  // created or renamed in it. The file's own permissions stay as they were, so the expected
  // failure comes from the folder.
  std::filesystem::permissions(
      folder_.file("com.torvel.voice.setup"),
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  cleanup_window_state("com.torvel.voice.setup");
  // Given back before the check, so that the temporary folder can be deleted however the test
  // ends.
  std::filesystem::permissions(folder_.file("com.torvel.voice.setup"),
                               std::filesystem::perms::owner_all);
  // The text after "error=" comes from the system and may vary, so the match stops there.
  EXPECT_NE(
      log().find("window state cleanup write failed path=" + state_path().string() + " error="),
      std::string::npos);
}

}  // namespace
}  // namespace torvel::app
