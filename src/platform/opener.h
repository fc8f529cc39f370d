#pragma once

// Hands addresses and files to the user's default programs.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace torvel::platform {

// Only web, mail and telephone addresses leave the program.
bool is_openable_url(std::string_view url);

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens an address admitted by is_openable_url in the default program; others are refused.
  virtual Result<void> open_url(const std::string& url) = 0;
  // Opens a folder (or file) with its default program.
  virtual Result<void> open_path(const std::string& path) = 0;
  // Shows an item selected in its folder (or the folder itself when that cannot be done).
  virtual Result<void> reveal_item(const std::string& path) = 0;
};

std::unique_ptr<Opener> make_linux_opener();

}  // namespace torvel::platform
