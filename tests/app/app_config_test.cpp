/*
 * Pins the values of the built application configuration and the look of the default window icon.
 * The configuration tests each build a fresh config and compare its identity, window, content
 * policy and permissions with fixed expectations. The icon tests check the buffer's size first and
 * then sample single pixels, which needs the front end's rendered asset.
 */
#include <gtest/gtest.h>

#include <array>
#include <tuple>
#include <vector>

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
  // Only the length of the Base64 text is pinned, so another key of the same form passes.
  EXPECT_EQ(config.updater.public_key.size(), 152u);
}

TEST(AppConfig, DefaultIconIs32By32Rgba) {
  const auto icon = default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // Four bytes for each pixel: 32 * 32 * 4 = 4096.
  EXPECT_EQ(icon.rgba.size(), 4096u);
}

TEST(AppConfig, DefaultIconIsTorvelsOwnDrawing) {
  // Without the rendered asset there is no drawing to sample, so the test is skipped and does not
  // fail.
  if (!find_asset(embedded_assets(), kWindowIconAsset)) {
    GTEST_SKIP() << "the front end (which renders the icon) is not built";
  }
  const auto icon = default_window_icon();
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Rows are stored one after another: pixel (16, 3) starts at byte (3 * 32 + 16) * 4 = 448. The
  // size assertion above keeps these reads inside the buffer.
  auto pixel = [&](int x, int y) {
    const std::size_t at = static_cast<std::size_t>((y * 32 + x) * 4);
    return std::array<int, 4>{icon.rgba[at], icon.rgba[at + 1], icon.rgba[at + 2],
                              icon.rgba[at + 3]};
  };
  // [x, y, what lies there]
  enum class Part { Clear, Tile, Caret, Wave };
  const std::vector<std::tuple<int, int, Part>> cases = {
      {0, 0, Part::Clear},   {31, 31, Part::Clear}, {16, 3, Part::Tile},  {3, 16, Part::Tile},
      {16, 16, Part::Caret}, {15, 12, Part::Caret}, {10, 16, Part::Wave}, {21, 16, Part::Wave},
  };
  for (const auto& [x, y, part] : cases) {
    const auto [r, g, b, a] = pixel(x, y);
    SCOPED_TRACE(::testing::Message()
                 << x << "," << y << " = " << r << " " << g << " " << b << " " << a);
    switch (part) {
      case Part::Clear:
        EXPECT_EQ(a, 0);
        break;
      case Part::Tile:  // warm orange
        EXPECT_EQ(a, 255);
        // The margins test the hue and not an exact colour, so small rendering differences do not
        // break the test.
        EXPECT_GT(r, g + 40);
        EXPECT_GT(g, b + 20);
        break;
      case Part::Caret:  // dark ink
        EXPECT_EQ(a, 255);
        EXPECT_LT(r + g + b, 200);
        break;
      case Part::Wave:  // near white
        EXPECT_EQ(a, 255);
        EXPECT_GT(r + g + b, 600);
        break;
    }
  }
}

TEST(AppConfig, PagesLoadNothingFromOutside) {
  const std::string csp = build_app_config().content_security_policy;
  // Finding no "http" rules out https sources too, since the search matches any part of the text.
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
  // Window labels are matched with their case: "main" has permissions, "Main" has none of this
  // one.
  EXPECT_FALSE(window_has_permission(config, "Main", "core:default"));
}

}  // namespace
}  // namespace torvel::app
