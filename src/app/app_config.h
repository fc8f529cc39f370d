#pragma once

// The application configuration built into the program: identity, package information, the main
// window, security, the updater's settings, the permissions of the windows and the default window
// icon. Read-only once built.

#include <span>
#include <string>
#include <vector>

#include "app/embedded_assets.h"
#include "shell/app.h"

namespace torvel::app {

struct PackageInfo {
  std::string name;
  int version_major = 0;
  int version_minor = 0;
  int version_patch = 0;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // minisign public key with its comment line, Base64
  std::string windows_install_mode;
};

// One capability grants the framework's own functions to the windows it names.
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  shell::WindowConfig main_window;
  std::string frontend_dist;  // where the build takes the pages from
  std::string icon_file;
  std::string content_security_policy;
  UpdaterConfig updater;
  Capability capability;
};

// Everything the framework is built with.
struct AppContext {
  AppConfig config;
  std::span<const EmbeddedAsset> assets;
  shell::IconImage default_window_icon;
};

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kOverlayWindowLabel = "dictation_overlay";
inline constexpr std::string_view kMascotWindowLabel = "mascot";
inline constexpr std::string_view kRecipePickerWindowLabel = "recipe_picker";

AppConfig build_app_config();
// The configuration with the embedded front end and the icon.
AppContext build_app_context();

// Where the front end's build leaves the raw pixels of the 32 px icon.
inline constexpr std::string_view kWindowIconAsset = "/icons/torvel-32.rgba";

// The 32 x 32 RGBA default window icon (4096 bytes).
shell::IconImage default_window_icon();

// Whether the window labelled `label` holds `permission` ("core:default", "opener:default" ...).
bool window_has_permission(const AppConfig& config, std::string_view label,
                           std::string_view permission);

}  // namespace torvel::app
