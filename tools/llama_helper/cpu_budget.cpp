/*
 * Works out how many threads one generation may use from the processors the process is allowed on
 * and the load on the machine. The readers take the affinity mask, the sysfs topology and
 * /proc/loadavg, and report what they cannot read as zero or no value. The calculation reads
 * nothing itself: it works on the CpuBudget it is given and has a fallback for each unknown.
 */
#include "cpu_budget.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "generate.h"

namespace torvel::llama_helper {
namespace {

std::optional<int> read_int(const std::string& path) {
  std::ifstream in(path);
  int value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

}  // namespace

CpuBudget read_cpu_topology() {
  CpuBudget budget;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return budget;
  budget.affinity_cpus = static_cast<unsigned>(CPU_COUNT(&set));
  // Core ids repeat between packages, so a core is the pair of both: (0,3) seen twice is one core
  // with two hardware threads, while (1,3) is another.
  std::set<std::pair<int, int>> cores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &set)) continue;
    const std::string base = fmt::format("/sys/devices/system/cpu/cpu{}/topology/", cpu);
    const auto core = read_int(base + "core_id");
    const auto package = read_int(base + "physical_package_id");
    // A processor whose topology is hidden counts as a core of its own.
    if (!core || !package) {
      // The negative first number keeps this entry apart from real packages, whose ids count from
      // 0; processor 2 becomes (-3,2).
      cores.emplace(-1 - cpu, cpu);
      continue;
    }
    cores.emplace(*package, *core);
  }
  budget.physical_cores = static_cast<unsigned>(cores.size());
  return budget;
}

std::optional<double> read_load_average() {
  std::ifstream in("/proc/loadavg");
  double one_minute = 0;
  if (!(in >> one_minute) || !std::isfinite(one_minute) || one_minute < 0) return std::nullopt;
  return one_minute;
}

int generation_threads(const CpuBudget& budget) {
  // The older rule stays the ceiling: 2..8, or 4 when nothing is known.
  const int ceiling = thread_count_for(budget.affinity_cpus);
  if (budget.affinity_cpus == 0) return ceiling;
  const auto logical = static_cast<int>(budget.affinity_cpus);
  const int cores = budget.physical_cores == 0
                        ? logical
                        : std::min(logical, static_cast<int>(budget.physical_cores));
  // With 8 logical processors on 4 cores this gives 3; a load of 6.2 rounds to 6 and leaves 2
  // free, so the result is 2.
  int threads = cores > 2 ? cores - 1 : cores;
  if (budget.load_average) {
    const int free = logical - static_cast<int>(std::lround(*budget.load_average));
    threads = std::min(threads, free);
  }
  // A load above the processor count makes the free number negative, and the clamp lifts it to 1.
  // The early return for zero processors keeps the clamp's bounds in order.
  return std::clamp(std::min(threads, ceiling), 1, logical);
}

}  // namespace torvel::llama_helper
