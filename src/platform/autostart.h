#pragma once

// Launch at login: an XDG autostart entry.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel::platform {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

// The text of a desktop entry that starts `program` with no further arguments.
std::string autostart_entry_text(std::string_view name, const std::filesystem::path& program);

// "<autostart folder>/<name>.desktop" starting `program`.
std::unique_ptr<Autostart> make_xdg_autostart(std::string name, std::filesystem::path program);

}  // namespace torvel::platform
