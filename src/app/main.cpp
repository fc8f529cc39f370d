// torvel_voice: the desktop program.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/fatal_error.h"
#include "app/run.h"
#include "core/log.h"
#include "dictation/speech_model_load.h"

int main() {
  int code = 0;
  try {
    code = torvel::app::run();
  } catch (...) {
    torvel::app::report_fatal_error("<unknown>:0:0",
                                    torvel::app::panic_payload(std::current_exception()));
    code = 101;
  }
  // A speech model load still running is left to end with the process: the static objects it
  // uses (ggml's backends, the clean-up's tables) are not destroyed under it.
  if (torvel::dictation::speech_model_load_running()) {
    torvel::log_diagnostic_info("quit leaves the speech model load running");
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
