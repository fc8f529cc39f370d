#pragma once

// How many threads one generation may use: the physical cores this process may run on, less one
// for the rest of the desktop, and fewer when other work already keeps the processors busy. On a
// loaded machine more threads than free cores make every step wait for a thread the kernel has
// parked: with the processors fully busy two threads answered seventeen times slower than one.

#include <optional>

namespace torvel::llama_helper {

struct CpuBudget {
  unsigned affinity_cpus = 0;   // logical processors in this process's affinity mask; 0 = unknown
  unsigned physical_cores = 0;  // distinct cores among them; 0 = unknown
  std::optional<double> load_average;  // runnable tasks over the last minute, when known
};

// The processors in the affinity mask and their cores; the load is not read here.
CpuBudget read_cpu_topology();

// The load average of the last minute from /proc/loadavg, when it can be read.
std::optional<double> read_load_average();

// The thread count for `budget`: never more than the logical processors available, at most the
// physical cores less one when there are more than two (and never more than eight), and no more
// than the processors the load leaves free, down to one.
int generation_threads(const CpuBudget& budget);

}  // namespace torvel::llama_helper
