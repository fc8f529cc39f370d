/*
 * Works out how many threads a computation may use from what Linux reports in the affinity mask,
 * sysfs, the control group files and /proc/stat. The lasting facts (processors, cores, quota) are
 * gathered into a CpuBudget whose busy_cpus stays unset; the caller measures the load separately
 * and fills it in before compute_threads combines everything. Load is the difference between two
 * readings of the kernel's counters, which do not say whose work ran. The process therefore has to
 * call note_own_work_ended when a computation finishes, so that the next measurement covers other
 * work. That starting point and the last result are shared between threads under one mutex.
 */
#include "core/cpu_budget.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace torvel {
namespace {

using Clock = std::chrono::steady_clock;

// Other work is measured over at least this long (the kernel counts in 10 ms ticks). Requests
// that follow each other more closely keep the last measure; the first one samples this long.
constexpr auto kShortestMeasure = std::chrono::milliseconds(50);

// The first integer in the file; a missing file and one that does not begin with a number both
// give nothing, because a stream that failed to open also fails the extraction.
std::optional<int> read_int(const std::string& path) {
  std::ifstream in(path);
  int value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Processor numbers in ascending order, which fixes the order of the slots in CpuTimes. An empty
// list means the mask could not be read, and callers take it as "unknown".
std::vector<int> affinity_cpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// The process's control group path: cgroup v2's "0::/path", or v1's cpu controller line.
std::optional<std::pair<std::string, bool>> own_cgroup() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  std::optional<std::pair<std::string, bool>> found;
  while (std::getline(in, line)) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    // Only the first two colons separate fields, so a path that contains a colon stays whole.
    const std::string path = line.substr(second + 1);
    if (line.starts_with("0::")) {
      // A v1 line naming the cpu controller wins over the v2 line whichever comes first: this one
      // only fills an empty result, while the one below overwrites. "4:cpu,cpuacct:/a" gives
      // {"/a", false}.
      if (!found) found = std::pair{path, true};
      continue;
    }
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');) {
      if (name == "cpu") found = std::pair{path, false};
    }
  }
  return found;
}

// The tightest quota on the way from the process's group up to the root.
std::optional<double> read_cpu_quota() {
  const auto group = own_cgroup();
  if (!group) return std::nullopt;
  const auto& [path, unified] = *group;
  const std::string root = unified ? "/sys/fs/cgroup" : "/sys/fs/cgroup/cpu";
  std::optional<double> tightest;
  std::string at = path;
  // A limit on a parent group binds its children too, so "/a/b" is checked at /a/b, /a and the
  // root. A level without a readable limit is passed over.
  while (true) {
    const std::string folder = root + (at == "/" ? "" : at);
    std::optional<double> quota;
    if (unified) {
      if (auto text = read_text(folder + "/cpu.max")) quota = quota_from_cpu_max(*text);
    } else {
      const auto q = read_int(folder + "/cpu.cfs_quota_us");
      const auto p = read_int(folder + "/cpu.cfs_period_us");
      if (q && p) quota = quota_from_cfs(*q, *p);
    }
    if (quota && (!tightest || *quota < *tightest)) tightest = quota;
    if (at.empty() || at == "/") break;
    const auto slash = at.find_last_of('/');
    // A path with no further folder above it becomes "/", which is looked at once more before the
    // loop ends.
    at = slash == 0 || slash == std::string::npos ? "/" : at.substr(0, slash);
  }
  return tightest;
}

// The starting point of the next measurement: the counters and the time when the process's own
// work last ended, with the latest result kept for requests that come too soon.
struct Watch {
  std::optional<CpuTimes> since;
  Clock::time_point at{};
  std::optional<double> last_measure;
};

// Guards `watch`. It is held only to copy values in or out, never while /proc/stat is read or a
// sample sleeps.
std::mutex watch_mutex;
Watch watch;

}  // namespace

// The set holds (package, core) pairs, so two hardware threads of one core count once, while equal
// core numbers in different packages stay apart. If the mask is unreadable the budget keeps its
// zeros, which compute_threads takes as unknown.
CpuBudget read_cpu_topology() {
  CpuBudget budget;
  const std::vector<int> cpus = affinity_cpus();
  if (cpus.empty()) return budget;
  budget.affinity_cpus = static_cast<unsigned>(cpus.size());
  std::set<std::pair<int, int>> cores;
  for (int cpu : cpus) {
    const std::string base = fmt::format("/sys/devices/system/cpu/cpu{}/topology/", cpu);
    const auto core = read_int(base + "core_id");
    const auto package = read_int(base + "physical_package_id");
    // A processor whose topology is hidden counts as a core of its own.
    if (!core || !package) {
      // The negative first number keeps this entry apart from real package numbers: processor 3
      // becomes (-4, 3).
      cores.emplace(-1 - cpu, cpu);
      continue;
    }
    cores.emplace(*package, *core);
  }
  budget.physical_cores = static_cast<unsigned>(cores.size());
  budget.quota_cpus = read_cpu_quota();
  return budget;
}

const CpuBudget& process_cpu_topology() {
  static const CpuBudget topology = read_cpu_topology();
  return topology;
}

// Each limit can only lower the count. With 8 logical processors on 4 cores, a quota of 2.5 and
// 1.2 busy, the count goes from 4 to 2 (the quota rounded down) and then to 1 (2.5 - 1.2 = 1.3,
// rounded).
int compute_threads(const CpuBudget& budget, int most) {
  const int ceiling = std::max(1, most);
  if (budget.affinity_cpus == 0) return std::min(4, ceiling);
  const auto logical = static_cast<int>(budget.affinity_cpus);
  const int cores = budget.physical_cores == 0
                        ? logical
                        : std::min(logical, static_cast<int>(budget.physical_cores));
  // Every free core: measured on 4 idle processors, whisper took 901 ms on 4 threads and 1,226 ms
  // on 3.
  int threads = cores;
  // The load is taken from the logical processors, not from the cores: with 8 logical on 4 cores
  // and 3 busy, 5 are left and all 4 cores are still used.
  double usable = logical;
  if (budget.quota_cpus) {
    usable = std::min(usable, *budget.quota_cpus);
    threads = std::min(threads, static_cast<int>(std::floor(*budget.quota_cpus)));
  }
  if (budget.busy_cpus) {
    threads = std::min(threads, static_cast<int>(std::lround(usable - *budget.busy_cpus)));
  }
  // The lower bound turns a quota below one processor, or a full load, into one thread. The
  // clamp's bounds are in order because a mask of zero has returned above.
  return std::clamp(std::min(threads, ceiling), 1, logical);
}

// Slot i of the result belongs to cpus[i], whatever the order of the lines. One listed processor
// without a line makes the whole reading fail, so that a zero slot is not mistaken for an idle
// processor.
std::optional<CpuTimes> parse_cpu_times(std::string_view proc_stat, const std::vector<int>& cpus) {
  CpuTimes times;
  times.busy.assign(cpus.size(), 0);
  times.total.assign(cpus.size(), 0);
  std::vector<bool> seen(cpus.size(), false);
  std::istringstream lines{std::string(proc_stat)};
  for (std::string line; std::getline(lines, line);) {
    // A digit must follow "cpu", which skips the summary line for the whole machine.
    if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    int cpu = -1;
    fields >> cpu;
    const auto slot = std::find(cpus.begin(), cpus.end(), cpu);
    if (slot == cpus.end()) continue;
    // user nice system idle iowait irq softirq steal (guest time is already in user and nice).
    std::uint64_t value = 0;
    std::uint64_t total = 0;
    std::uint64_t idle = 0;
    for (int field = 0; field < 8 && fields >> value; ++field) {
      total += value;
      // Waiting for I/O counts as idle, since the processor is free for other work. "cpu0 10 0 5
      // 80 5 0 0 0" gives total 100, idle 85 and busy 15.
      if (field == 3 || field == 4) idle += value;
    }
    const auto index = static_cast<std::size_t>(slot - cpus.begin());
    times.total[index] = total;
    times.busy[index] = total - idle;
    seen[index] = true;
  }
  if (std::find(seen.begin(), seen.end(), false) != seen.end()) return std::nullopt;
  return times;
}

std::optional<CpuTimes> read_cpu_times() {
  const std::vector<int> cpus = affinity_cpus();
  if (cpus.empty()) return std::nullopt;
  const auto text = read_text("/proc/stat");
  if (!text) return std::nullopt;
  return parse_cpu_times(*text, cpus);
}

// Adds up each processor's busy share: 25 busy ticks of 100 on one and 50 of 100 on another make
// 0.75.
double busy_processors(const CpuTimes& before, const CpuTimes& after) {
  double busy = 0;
  const std::size_t n = std::min(before.total.size(), after.total.size());
  for (std::size_t i = 0; i < n; ++i) {
    // A processor whose counters stood still or ran backwards adds nothing; this also rules out
    // dividing by zero and unsigned wrap-around.
    if (after.total[i] <= before.total[i] || after.busy[i] < before.busy[i]) continue;
    const double elapsed = static_cast<double>(after.total[i] - before.total[i]);
    // The share is capped because the idle counters may step back, letting busy grow by more than
    // total.
    busy += std::min(1.0, static_cast<double>(after.busy[i] - before.busy[i]) / elapsed);
  }
  return busy;
}

std::optional<double> quota_from_cpu_max(std::string_view cpu_max) {
  std::istringstream fields{std::string(cpu_max)};
  std::string quota;
  std::int64_t period = 0;
  if (!(fields >> quota >> period) || quota == "max") return std::nullopt;
  std::int64_t quota_us = 0;
  // The whole word has to be a number, so trailing characters mean no limit is reported. "150000
  // 100000" gives 1.5.
  const auto [end, error] = std::from_chars(quota.data(), quota.data() + quota.size(), quota_us);
  if (error != std::errc{} || end != quota.data() + quota.size()) return std::nullopt;
  return quota_from_cfs(quota_us, period);
}

std::optional<double> quota_from_cfs(std::int64_t quota_us, std::int64_t period_us) {
  if (quota_us <= 0 || period_us <= 0) return std::nullopt;
  return static_cast<double>(quota_us) / static_cast<double>(period_us);
}

// A noted end that is old enough is measured up to now without waiting. Sooner than that, the last
// result is returned if there is one; otherwise, or when no end was noted, the calling thread
// sleeps through a short sample. Own work running inside the measured span is counted as well.
std::optional<double> other_work_on_own_processors() {
  std::optional<CpuTimes> since;
  Clock::time_point at;
  std::optional<double> last;
  {
    std::lock_guard lock(watch_mutex);
    since = watch.since;
    at = watch.at;
    last = watch.last_measure;
  }
  const bool too_recent = Clock::now() - at < kShortestMeasure;
  if (since && too_recent && last) return last;
  if (!since || too_recent) {
    since = read_cpu_times();
    if (!since) return std::nullopt;
    std::this_thread::sleep_for(kShortestMeasure);
  }
  const auto now = read_cpu_times();
  // The mask is read anew for each reading, so a different size means it changed and the slots no
  // longer match.
  if (!now || now->total.size() != since->total.size()) return std::nullopt;
  const double busy = busy_processors(*since, *now);
  std::lock_guard lock(watch_mutex);
  watch.last_measure = busy;
  return busy;
}

// A failed reading clears the starting point, which makes the next measurement take a sample. The
// last result is kept for requests that follow at once.
void note_own_work_ended() {
  auto now = read_cpu_times();
  std::lock_guard lock(watch_mutex);
  watch.since = std::move(now);
  watch.at = Clock::now();
}

}  // namespace torvel
