// The services of this build. A subsystem that lands fills its slot here, once, for both the
// desktop program and torvel_devtool.

#include "commands/services.h"

namespace torvel::commands {

CommandServices default_command_services() {
  CommandServices services;
  return services;
}

}  // namespace torvel::commands
