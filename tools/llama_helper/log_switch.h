#pragma once

namespace torvel::llama_helper {

// Whether TORVEL_DETORVEL_LLAMA_LOGS asks for progress lines on standard error. Read afresh at
// every call: 1, on, ON, yes, YES, true or TRUE after trimming white space; anything else, an
// unset variable or a value that is not UTF-8 is off.
bool llama_logs_enabled();

}  // namespace torvel::llama_helper
