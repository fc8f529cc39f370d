// What `cmake --install` puts on a machine: the program, its desktop entry and Torvel's icon in
// every size of the hicolor theme, found by the desktop's own icon lookup.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_config.h"
#include "fixtures/desktop_env.h"
#include "fixtures/run_program.h"
#include "fixtures/temp_data_folder.h"

#include <gtk/gtk.h>

namespace torvel::app {
namespace {

namespace fs = std::filesystem;

// The width and height a PNG file's header gives.
std::pair<int, int> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A PNG starts with an 8-byte signature, then a 4-byte chunk length and the 4-byte type IHDR,
  // which puts the width at byte 16 and the height at byte 20, both big-endian: 00 00 01 00 is 1
  // << 8 = 256. Zero-filled, so a file that cannot be opened gives 0 by 0 and matches no expected
  // size.
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  auto be32 = [&](int at) {
    return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
  };
  return {be32(16), be32(20)};
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(InstalledFiles, ProgramDesktopEntryAndIconInEveryThemeSize) {
  if (!find_asset(embedded_assets(), kWindowIconAsset)) {
    GTEST_SKIP() << "the front end (which renders the icon) is not built";
  }
  const auto cmake = testing::find_program("cmake");
  ASSERT_TRUE(cmake.has_value());
  testing::TempDataFolder prefix;
  const auto run = testing::run_program(
      *cmake, {.args = {"--install", TORVEL_TEST_BUILD_DIR, "--prefix", prefix.path().string()}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  EXPECT_TRUE(fs::exists(prefix.file("bin/torvel_voice")));
  const fs::path entry = prefix.file("share/applications/torvel.desktop");
  ASSERT_TRUE(fs::exists(entry));
  const std::string text = read_text(entry);
  // The leading newline ties a key to the start of its line, so "GenericName=Torvel" would not
  // pass for "Name=Torvel". The group header has none because it may open the file.
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Torvel\n",
                           "\nExec=torvel_voice\n", "\nIcon=torvel\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  if (const auto validate = testing::find_program("desktop-file-validate")) {
    const auto checked = testing::run_program(*validate, {.args = {entry.string()}});
    EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  } else {
    // A missing validator fails the test but does not end it, so the icons are still checked.
    ADD_FAILURE() << "desktop-file-validate is missing (scripts/setup.sh installs it)";
  }

  const fs::path theme = prefix.file("share/icons/hicolor");
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const fs::path icon = theme / folder / "apps/torvel.png";
    ASSERT_TRUE(fs::exists(icon)) << icon;
    EXPECT_EQ(png_size(icon), std::make_pair(size, size)) << icon;
  }
  EXPECT_TRUE(fs::exists(theme / "scalable/apps/torvel.svg"));

  // The desktop's lookup, with the installed folder ahead of the system's hicolor index.
  GtkIconTheme* lookup = gtk_icon_theme_new();
  const std::string installed = prefix.file("share/icons").string();
  // These are raw pointers, so the installed path needs a named string that outlives them.
  const gchar* path[] = {installed.c_str(), "/usr/share/icons"};
  gtk_icon_theme_set_search_path(lookup, path, 2);
  for (int size : {16, 24, 48, 256}) {
    // Without SVG the scalable icon cannot answer, which leaves the PNG of each size to be found.
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(lookup, "torvel", size, GTK_ICON_LOOKUP_NO_SVG);
    ASSERT_NE(info, nullptr) << size;
    // The name belongs to info, so it is copied before the unref.
    const std::string file = gtk_icon_info_get_filename(info);
    // rfind from position 0 can only match at the start, so this asks whether the file lies under
    // the installed folder.
    EXPECT_EQ(file.rfind(installed, 0), 0u) << file;
    // The base size is that of the theme folder, not the size asked for: 48 answered from 64x64
    // would give 64 and fail.
    EXPECT_EQ(gtk_icon_info_get_base_size(info), size) << file;
    g_object_unref(info);
  }
  g_object_unref(lookup);
}

}  // namespace
}  // namespace torvel::app
