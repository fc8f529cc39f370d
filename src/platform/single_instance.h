#pragma once

// One running instance per user and data folder: the first start holds a lock and listens; a
// later start hands its command line and working folder over to it and ends.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
  // Handed over: the data folder of the instance that runs, as it told it; nothing when it told
  // none (it runs without one, or is of a version that does not tell).
  std::optional<std::filesystem::path> running_data_folder;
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
// The running instance answers a hand-over with its data folder when the later start asks for it
// (a later start of an earlier version does not, and gets the plain answer it knows).
// With a data folder, a lock file in it as well (created with the folder when missing): a start
// on a data folder another instance runs on hands over to that one, whatever runtime folder each
// has.
std::unique_ptr<SingleInstance> make_linux_single_instance(std::filesystem::path data_folder = {});

}  // namespace torvel::platform
