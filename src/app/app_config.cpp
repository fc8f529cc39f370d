#include "app/app_config.h"

#include <algorithm>
#include <cmath>

namespace torvel::app {

AppConfig build_app_config() {
  AppConfig config;
  config.product_name = "Torvel";
  config.version = "0.1.18";
  config.identifier = "com.torvel.voice.setup";
  config.package =
      PackageInfo{"Torvel", 0, 1, 18, "Torvel", "Local voice dictation for Linux", "torvel-shell"};

  shell::WindowConfig& main = config.main_window;
  main.label = std::string(kMainWindowLabel);
  main.page = "index.html";
  main.title = "Torvel";
  main.size = {1380, 920};
  main.min_size = shell::Size{1140, 750};
  main.position = std::nullopt;  // the window manager (or the remembered state) places it
  main.resizable = true;
  main.decorations = false;  // the page draws its own title bar
  main.transparent = false;
  main.always_on_top = false;
  main.visible = true;
  main.focused = true;
  main.skip_taskbar = false;

  config.frontend_dist = "../dist";
  config.icon_file = "icons/icon.ico";
  // The pages load nothing from outside the program: scripts, styles, fonts and pictures come
  // from its own scheme only; the UI kit needs inline styles.
  config.content_security_policy =
      "default-src 'self' torvel:; script-src 'self' torvel:; "
      "style-src 'self' torvel: 'unsafe-inline'; font-src 'self' torvel:; "
      "img-src 'self' torvel: data: blob:; media-src 'self' torvel: blob: mediastream:; "
      "connect-src 'self' torvel:; object-src 'none'; base-uri 'none'; form-action 'none'; "
      "frame-src 'none'";

  config.updater.endpoints = {"https://updates.torvel.app/latest.json"};
  // The release process's minisign public key (key id comment line and key), Base64. Until a
  // release key exists this is the all-zero stand-in, with which no update is ever offered.
  config.updater.public_key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDAwMDAwMDAwMDAwMDAwMApSV1FBQUFBQUFB"
      "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQQo=";
  config.updater.windows_install_mode = "passive";

  config.capability.windows = {std::string(kMainWindowLabel), std::string(kOverlayWindowLabel),
                               std::string(kMascotWindowLabel),
                               std::string(kRecipePickerWindowLabel)};
  config.capability.permissions = {
      "core:default",
      "core:window:allow-start-dragging",
      "core:window:allow-minimize",
      "core:window:allow-maximize",
      "core:window:allow-unmaximize",
      "core:window:allow-toggle-maximize",
      "core:window:allow-close",
      "core:window:allow-is-maximized",
      "dialog:default",
      "notification:default",
      "opener:default",
      "opener:allow-open-path",
      "os:default",
      "os:allow-hostname",
      "process:default",
      "updater:default",
  };
  return config;
}

shell::IconImage default_window_icon() {
  // Torvel's icon, rendered from its drawing when the front end was built.
  shell::IconImage icon{32, 32, {}};
  if (const EmbeddedAsset* art = find_asset(embedded_assets(), kWindowIconAsset)) {
    if (auto pixels = decompress_asset(*art); pixels && pixels->size() == 32 * 32 * 4) {
      icon.rgba.assign(pixels->begin(), pixels->end());
      return icon;
    }
  }
  // A build without the front end: the icon's warm tile alone, so the tray still has an image.
  icon.rgba.assign(32 * 32 * 4, 0);
  for (int y = 2; y < 30; ++y) {
    for (int x = 2; x < 30; ++x) {
      const std::size_t at = static_cast<std::size_t>((y * 32 + x) * 4);
      icon.rgba[at] = 0xde;
      icon.rgba[at + 1] = 0x8b;
      icon.rgba[at + 2] = 0x4a;
      icon.rgba[at + 3] = 255;
    }
  }
  return icon;
}

AppContext build_app_context() {
  return AppContext{build_app_config(), embedded_assets(), default_window_icon()};
}

bool window_has_permission(const AppConfig& config, std::string_view label,
                           std::string_view permission) {
  const auto& windows = config.capability.windows;
  const auto& permissions = config.capability.permissions;
  return std::find(windows.begin(), windows.end(), label) != windows.end() &&
         std::find(permissions.begin(), permissions.end(), permission) != permissions.end();
}

}  // namespace torvel::app
