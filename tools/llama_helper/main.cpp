/*
 * Passes the arguments on and returns the helper's exit code.
 */
#include "helper_main.h"

int main(int argc, char** argv) {
  return torvel::llama_helper::llama_helper_main(argc, argv);
}
