#pragma once

// Desktop notifications.

#include <memory>
#include <string>

#include "core/result.h"

namespace torvel::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual Result<void> show(const std::string& title, const std::string& body) = 0;
};

// The freedesktop notification service on the session bus.
std::unique_ptr<Notifier> make_linux_notifier(std::string app_name);

}  // namespace torvel::platform
