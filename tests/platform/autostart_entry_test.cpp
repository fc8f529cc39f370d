// The autostart entry read back by GLib's own desktop-entry code, the way a session's launcher
// reads and starts it: program paths with characters that the entry has to escape.

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "fixtures/temp_data_folder.h"
#include "platform/autostart.h"

namespace torvel::platform {
namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

TEST(AutostartEntry, GLibReadsAndStartsTheProgramPathUnchanged) {
  testing::TempDataFolder folder;
  const std::string marker = folder.file("started").string();
  for (const std::string name : {"back\\slash", "quote\"d", "dollar$HOME", "back`tick`",
                                 "with space", "h\xC3\xA9llo \xE2\x9C\x93", "all \\ \" $ ` '"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path program = folder.file(name) / "torvel_voice";
    folder.write(program.lexically_relative(folder.path()),
                 "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker + "'\n");
    ::chmod(program.c_str(), 0755);
    const std::string entry = autostart_entry_text("Torvel", program);

    // The key file's string unescaping, then the shell-like splitting of the Exec line.
    GKeyFile* keys = g_key_file_new();
    ASSERT_TRUE(
        g_key_file_load_from_data(keys, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    ASSERT_NE(exec, nullptr);
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
    ASSERT_EQ(argc, 1) << exec;
    EXPECT_EQ(argv[0], program.string()) << exec;
    g_strfreev(argv);
    g_free(exec);

    // The launcher itself: it accepts the entry and starts exactly that program.
    std::unique_ptr<GDesktopAppInfo, Unref> info(g_desktop_app_info_new_from_keyfile(keys));
    g_key_file_unref(keys);
    ASSERT_NE(info, nullptr) << entry;
    std::filesystem::remove(marker);
    GError* error = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info.get()), nullptr, nullptr, &error))
        << (error != nullptr ? error->message : "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The marker is written in one go once the file exists; wait until it holds the path.
    std::string started;
    while (std::chrono::steady_clock::now() < deadline &&
           (started = folder.read("started")) != program.string()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(started, program.string());
  }
}

}  // namespace
}  // namespace torvel::platform
