#include <gtest/gtest.h>

#include "app/app_config.h"

namespace torvel::app {
namespace {

TEST(AppConfig, IdentityAndMainWindow) {
  const AppConfig config = build_app_config();
  EXPECT_EQ(config.product_name, "Torvel");
  EXPECT_EQ(config.version, "0.1.18");
  EXPECT_EQ(config.identifier, "com.torvel.voice.setup");
  EXPECT_EQ(config.main_window.label, "main");
  EXPECT_EQ(config.main_window.page, "index.html");
  EXPECT_EQ(config.main_window.title, "Torvel");
  EXPECT_EQ(config.main_window.size, (shell::Size{1380, 920}));
  EXPECT_EQ(config.main_window.min_size, (shell::Size{1140, 750}));
  EXPECT_FALSE(config.main_window.decorations);
  EXPECT_FALSE(config.main_window.position.has_value());
  EXPECT_EQ(config.updater.public_key.size(), 152u);
}

TEST(AppConfig, DefaultIconIs32By32Rgba) {
  const auto icon = default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  EXPECT_EQ(icon.rgba.size(), 4096u);
}

TEST(AppConfig, PagesLoadNothingFromOutside) {
  const std::string csp = build_app_config().content_security_policy;
  EXPECT_EQ(csp.find("http"), std::string::npos);
  EXPECT_EQ(csp.find('*'), std::string::npos);
  EXPECT_NE(csp.find("script-src 'self' torvel:;"), std::string::npos);
}

TEST(AppConfig, OneCapabilityForTheFourWindows) {
  const AppConfig config = build_app_config();
  for (const char* label : {"main", "dictation_overlay", "mascot", "recipe_picker"}) {
    EXPECT_TRUE(window_has_permission(config, label, "opener:default")) << label;
    EXPECT_TRUE(window_has_permission(config, label, "core:window:allow-close")) << label;
    EXPECT_FALSE(window_has_permission(config, label, "autostart:default")) << label;
    EXPECT_FALSE(window_has_permission(config, label, "global-shortcut:default")) << label;
  }
  EXPECT_FALSE(window_has_permission(config, "other", "core:default"));
  EXPECT_FALSE(window_has_permission(config, "Main", "core:default"));
}

}  // namespace
}  // namespace torvel::app
