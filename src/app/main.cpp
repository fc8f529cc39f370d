// torvel_voice: the desktop program.

#include <exception>

#include "app/fatal_error.h"
#include "app/run.h"

int main() {
  try {
    return torvel::app::run();
  } catch (...) {
    torvel::app::report_fatal_error("<unknown>:0:0",
                                    torvel::app::panic_payload(std::current_exception()));
    return 101;
  }
}
