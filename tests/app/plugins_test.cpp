/*
 * Drives the desktop plugins through page commands and through their setup, window-created and
 * exit hooks, with a fake app recording windows, notifications and exit codes. The fixture builds
 * one plugin list from options that share its single-instance fake and restart flag, so a test can
 * steer or read the same objects the plugins hold. Page commands pass through one helper, which
 * returns the plugin's answer or nothing. The window-state test builds its own plugin, and its
 * saved file has to exist before the windows are created.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/app_config.h"
#include "app/plugins.h"
#include "app/window_state_plugin.h"
#include "fixtures/temp_data_folder.h"
#include "platform/fake/fakes.h"
#include "shell/fake/fake_app.h"

namespace torvel::app {
namespace {

using shell::FakeApp;

struct Answer {
  bool ok = false;
  std::string text;
};

// Calls a plugin's page command as a page of window `label` would.
std::optional<Answer> call(shell::Plugin& plugin, FakeApp& app, const std::string& label,
                           const std::string& command, const nlohmann::json& args) {
  // Declared before the invocation because the responder writes to it by reference.
  std::optional<Answer> answer;
  shell::Invocation invocation{command, args.dump(), label,
                               shell::Responder(command, [&](bool ok, std::string text) {
                                 answer = Answer{ok, std::move(text)};
                               })};
  const bool handled = plugin.invoke && plugin.invoke(app, invocation);
  // An empty result thus means that the plugin has no command handler or passed the command on;
  // one taken but not answered by the return also comes back empty.
  if (!handled) return std::nullopt;
  // Releases this responder before `answer` is returned, so anything its release writes through
  // the captured reference is included.
  invocation.responder = shell::Responder();
  return answer;
}

class Plugins : public ::testing::Test {
 protected:
  Plugins() {
    PluginOptions options;
    options.config = &config_;
    options.data_root = folder_.file("Torvel");
    options.single_instance = single_;
    options.restart_requested = restart_;
    plugins_ = build_plugins(options);
  }

  // The reference points into `plugins_`; an unknown name throws, which fails the test.
  shell::Plugin& plugin(const std::string& name) {
    for (auto& plugin : plugins_) {
      if (plugin.name == name) return plugin;
    }
    throw std::runtime_error("no plugin " + name);
  }

  testing::TempDataFolder folder_;
  // The options keep a pointer to this, so it stands before `plugins_` and is destroyed after it.
  AppConfig config_ = build_app_config();
  std::shared_ptr<platform::FakeSingleInstance> single_ =
      std::make_shared<platform::FakeSingleInstance>();
  std::shared_ptr<std::atomic<bool>> restart_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<shell::Plugin> plugins_;
  FakeApp app_;
};

TEST_F(Plugins, SetUpInTheirOrder) {
  std::vector<std::string> names;
  for (const auto& plugin : plugins_)
    names.push_back(plugin.name);
  // Compares the whole list, so an added, missing or moved plugin fails here.
  EXPECT_EQ(names, (std::vector<std::string>{"process", "updater", "notification", "opener", "os",
                                             "window-state", "autostart", "dialog",
                                             "global-shortcut", "log", "single-instance"}));
}

TEST_F(Plugins, OpenerAdmitsOnlyItsAddressesFoldersAndWindows) {
  auto& opener = plugin("opener");
  auto refused = call(opener, app_, "main", "plugin:opener|open_url", {{"url", "file:///etc"}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->text, "Not allowed to open file:///etc.");

  auto outside = call(opener, app_, "main", "plugin:opener|open_path", {{"path", "/etc"}});
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->text, "Not allowed to open /etc.");
  // Begins with the data root's own path but climbs out of it: the first `..` undoes `Torvel`, the
  // second leaves the temporary folder. A plain prefix comparison would admit it.
  auto sneaky = call(opener, app_, "main", "plugin:opener|open_path",
                     {{"path", folder_.file("Torvel/../..").string()}});
  ASSERT_TRUE(sneaky);
  EXPECT_FALSE(sneaky->ok);

  auto stranger = call(opener, app_, "devtools", "plugin:opener|open_url", {{"url", "https://x"}});
  ASSERT_TRUE(stranger);
  EXPECT_FALSE(stranger->ok);
  EXPECT_EQ(stranger->text, "plugin:opener|open_url not allowed on window \"devtools\"");

  auto missing = call(opener, app_, "main", "plugin:opener|open_url", nlohmann::json::object());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text,
            "invalid args `url` for command `plugin:opener|open_url`: expected a "
            "string");
  // Neither an unknown command under the plugin's own prefix nor one without the prefix gets an
  // answer, not even a refusal.
  EXPECT_FALSE(call(opener, app_, "main", "plugin:opener|format_disk", {}));
  EXPECT_FALSE(call(opener, app_, "main", "load_setup_snapshot", {}));
}

TEST_F(Plugins, NotificationsAndRestart) {
  auto notified = call(plugin("notification"), app_, "main", "plugin:notification|notify",
                       {{"title", "T"}, {"body", "B"}});
  ASSERT_TRUE(notified && notified->ok);
  ASSERT_EQ(app_.fake_notifier.shown.size(), 1u);
  EXPECT_EQ(app_.fake_notifier.shown[0], (std::pair<std::string, std::string>{"T", "B"}));

  // The empty braces make a JSON null, so restart has to work without an argument object.
  auto restarted = call(plugin("process"), app_, "main", "plugin:process|restart", {});
  ASSERT_TRUE(restarted && restarted->ok);
  EXPECT_TRUE(restart_->load());
  EXPECT_EQ(app_.exit_codes, std::vector<int>{0});
}

TEST_F(Plugins, SecondStartHandsOverOrListens) {
  auto& single = plugin("single-instance");
  auto started = single.setup(app_);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(*started, shell::PluginStart::Continue);
  app_.create_window(config_.main_window);
  // Hidden first, so that only the delivered second start can make it visible.
  app_.fake_window("main")->visible = false;
  single_->deliver({{"x"}, "/"});
  EXPECT_TRUE(app_.fake_window("main")->visible);

  single_->running = true;
  auto handed = single.setup(app_);
  ASSERT_TRUE(handed.has_value());
  EXPECT_EQ(*handed, shell::PluginStart::EndProcess);
}

TEST_F(Plugins, WindowStateRestoresAndSavesAllButOverlayAndMascot) {
  const std::string state_file = "com.torvel.voice.setup/.window-state.json";
  // The mascot's 1 x 1 entry would show up if it were restored over 300 x 200; `other` matches no
  // window and must survive the save.
  folder_.write(state_file,
                R"({"main":{"width":1500,"height":990,"x":40,"y":50,"maximized":false},)"
                R"("mascot":{"width":1,"height":1,"x":1,"y":1},"other":{"keep":true}})");
  auto window_state = make_window_state_plugin("com.torvel.voice.setup");
  for (const char* label : {"main", "mascot", "dictation_overlay"}) {
    shell::WindowConfig config;
    config.label = label;
    config.size = {300, 200};
    app_.create_window(config);
    window_state.on_window_created(app_, *app_.window(label), config);
  }
  EXPECT_EQ(app_.fake_window("main")->config.size, (shell::Size{1500, 990}));
  EXPECT_EQ(app_.fake_window("main")->config.position, (shell::Position{40, 50}));
  EXPECT_EQ(app_.fake_window("mascot")->config.size, (shell::Size{300, 200}));

  // Differs from the restored 1500 x 990, so the saved numbers can only come from the live window.
  app_.fake_window("main")->config.size = {1200, 800};
  window_state.on_exit(app_);
  const auto saved = nlohmann::json::parse(folder_.read(state_file));
  EXPECT_EQ(saved["main"]["width"], 1200);
  EXPECT_EQ(saved["main"]["height"], 800);
  EXPECT_EQ(saved["other"]["keep"], true);
  EXPECT_EQ(saved["mascot"]["width"], 1);  // never written by the program
  EXPECT_FALSE(saved.contains("dictation_overlay"));
}

}  // namespace
}  // namespace torvel::app
