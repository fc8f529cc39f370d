// torvel_voice: the desktop program.

#include <exception>

#include "app/fatal_error.h"
#include "app/run.h"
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
  // A speech model load still running is left to end with the process.
  torvel::dictation::end_process_if_a_model_loads(code);
  return code;
}
