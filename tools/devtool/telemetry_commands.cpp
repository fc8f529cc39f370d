// telemetry-config: what a usage event would use right now: whether analytics is on, whether a
// project key is known (never the key itself), the capture address and, with analytics on, the
// distinct id.
// telemetry-send NAME: runs one event's whole flow on this thread; its outcome is the diagnostics
// line, printed as "line".

#include <iostream>

#include <unistd.h>
#include "command_registry.h"

#include <filesystem>

#include "core/file_io.h"
#include "core/json/writer.h"
#include "core/log.h"
#include "telemetry/analytics_client.h"
#include "telemetry/analytics_config.h"
#include "telemetry/consent.h"
#include "telemetry/distinct_id.h"
#include "telemetry/usage_events.h"

namespace torvel::devtool {
namespace {

Result<void> telemetry_config(Args) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  auto enabled = telemetry::analytics_enabled();
  w.key("analyticsEnabled");
  enabled ? w.boolean(*enabled) : w.null();
  w.key("apiKeyPresent").boolean(telemetry::analytics_api_key().has_value());
  w.key("captureAddress").string(telemetry::capture_address(telemetry::analytics_host()));
  // The identifier is created only for a user who turned analytics on.
  w.key("distinctId");
  if (enabled && *enabled) {
    auto id = telemetry::analytics_distinct_id();
    id ? w.string(*id) : w.null();
  } else {
    w.null();
  }
  w.end_object();
  std::cout << out << "\n";
  return {};
}

Result<void> telemetry_send(Args args) {
  if (args.empty()) return fail("usage: torvel_devtool telemetry-send NAME");
  auto log_path = std::filesystem::temp_directory_path() /
                  ("torvel-telemetry-send-" + std::to_string(::getpid()) + ".log");
  if (auto installed = install_log_file(log_path); !installed) return fail(installed.error());
  telemetry::capture_usage_event(args[0], {});
  uninstall_log_sink();
  auto text = read_file(log_path);
  std::error_code ignored;
  std::filesystem::remove(log_path, ignored);
  std::string line;
  if (text) {
    const auto at = text->find("posthog ");
    if (at != std::string::npos) line = text->substr(at, text->find('\n', at) - at);
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("line").string(line);
  w.end_object();
  std::cout << out << "\n";
  return {};
}

TORVEL_DEVTOOL_COMMAND("telemetry-config", "", telemetry_config);
TORVEL_DEVTOOL_COMMAND("telemetry-send", "NAME", telemetry_send);

}  // namespace
}  // namespace torvel::devtool
