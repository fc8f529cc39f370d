#pragma once

// One running instance per user: the first start holds a lock and listens; a later start hands its
// command line and working folder over to it and ends.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace torvel::platform {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

// Kept by the running instance for as long as it runs; releasing it stops listening.
class InstanceClaim {
 public:
  virtual ~InstanceClaim() = default;
};

enum class InstanceRole { Primary, HandedOver };

struct InstanceOutcome {
  InstanceRole role = InstanceRole::Primary;
  std::unique_ptr<InstanceClaim> claim;  // set for the primary instance
};

using SecondStartHandler = std::function<void(SecondStart)>;

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Becomes the running instance, whose handler then receives every later start (on the thread of
  // the default main context), or hands `self` over to the running one.
  virtual Result<InstanceOutcome> acquire(const std::string& identifier, const SecondStart& self,
                                          SecondStartHandler on_second_start) = 0;
};

// flock on a lock file and a Unix socket in the runtime folder; peers of another user are refused.
std::unique_ptr<SingleInstance> make_linux_single_instance();

}  // namespace torvel::platform
