#pragma once

namespace torvel::llama_helper {

// The program: server mode with "--server" among the arguments (one request line in, one reply
// line out, until the end of input), else one-shot mode (all of standard input is one request,
// the bare answer goes to standard output). Returns the exit code.
int llama_helper_main(int argc, char** argv);

}  // namespace torvel::llama_helper
