#pragma once

// How many threads one computation (a transcription, a generation) may use: the physical cores
// this process may run on, no more than its control group's CPU quota, and fewer when other work
// already keeps those processors busy. Only the processors
// the process may run on count (its affinity mask, as taskset or a container's cpuset sets it),
// never the machine's: a process pinned to three idle processors of a busy machine still has
// three to use, and one pinned to two of fifteen has two. More threads than free cores make every
// step wait for a thread the kernel has parked: with the processors fully busy two threads
// answered seventeen times slower than one, and four whisper threads on two processors took
// thirty times as long as two.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace torvel {

struct CpuBudget {
  unsigned affinity_cpus = 0;   // logical processors in this process's affinity mask; 0 = unknown
  unsigned physical_cores = 0;  // distinct cores among them; 0 = unknown
  std::optional<double> quota_cpus;  // the control group's CPU limit in processors, when limited
  std::optional<double> busy_cpus;   // processors' worth of other work on those processors
};

// The processors in the affinity mask, their cores and the CPU quota; the load is not read here.
CpuBudget read_cpu_topology();
// The same, read once for the process (the mask and the quota are set before it starts).
const CpuBudget& process_cpu_topology();

// The thread count for `budget`: never more than the logical processors available, at most the
// physical cores, never more than `most`, no more than the quota allows, and no more than the
// processors the other work leaves free, down to one. When nothing is known, four (or `most` when
// fewer).
int compute_threads(const CpuBudget& budget, int most);

// Busy and total time of each processor in the affinity mask, from /proc/stat.
struct CpuTimes {
  std::vector<std::uint64_t> busy;
  std::vector<std::uint64_t> total;
};
std::optional<CpuTimes> read_cpu_times();
// Parses /proc/stat's text for the processors listed in `cpus`.
std::optional<CpuTimes> parse_cpu_times(std::string_view proc_stat, const std::vector<int>& cpus);
// Processors' worth of work done between two readings (0 when no time passed).
double busy_processors(const CpuTimes& before, const CpuTimes& after);

// A control group's CPU limit in processors from cgroup v2's "cpu.max" text ("max 100000" is no
// limit) or v1's quota and period in microseconds (a quota of -1 is no limit).
std::optional<double> quota_from_cpu_max(std::string_view cpu_max);
std::optional<double> quota_from_cfs(std::int64_t quota_us, std::int64_t period_us);

// The other work on this process's processors since its own last computation ended (a process
// that is idle in between knows what ran there was someone else's), or over a short sample when
// that was too recent to tell. Nothing when /proc/stat cannot be read.
std::optional<double> other_work_on_own_processors();
// Marks the end of the process's own work: the next measurement starts here.
void note_own_work_ended();

}  // namespace torvel
