/*
 * Passes the command line to benchmark_main and exits with its status.
 */
#include "benchmark_cli.h"

int main(int argc, char** argv) {
  return torvel::benchmark::benchmark_main(argc, argv);
}
