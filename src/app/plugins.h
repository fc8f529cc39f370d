#pragma once

// The framework plugins, in the order they are set up: process, updater, notification, opener,
// os, window-state, autostart, dialog, global-shortcut, log, single-instance.

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/app_config.h"
#include "app/updater_plugin.h"
#include "platform/single_instance.h"
#include "shell/builder.h"

namespace torvel::app {

struct PluginOptions {
  const AppConfig* config = nullptr;
  std::filesystem::path log_file;
  std::filesystem::path data_root;  // the only tree pages may open folders of
  std::shared_ptr<platform::SingleInstance> single_instance;
  std::vector<std::string> args;  // this start's arguments, handed over on a second start
  // Set when a page asked for a restart; the process starts itself again after the exit.
  std::shared_ptr<std::atomic<bool>> restart_requested;
  UpdaterPluginOptions updater;
};

std::vector<shell::Plugin> build_plugins(PluginOptions options);

// The operating-system facts that pages read before their own scripts run.
std::string os_facts_script();

}  // namespace torvel::app
