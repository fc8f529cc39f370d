// A computation's thread count from the processors the process may use and the load on them.

#include <gtest/gtest.h>

#include "core/cpu_budget.h"

namespace torvel {
namespace {

// Passing 0 for cores means that the topology is unknown, and an empty busy or quota means that
// there is no reading or no limit.
CpuBudget budget(unsigned logical, unsigned cores, std::optional<double> busy,
                 std::optional<double> quota = std::nullopt) {
  CpuBudget b;
  b.affinity_cpus = logical;
  b.physical_cores = cores;
  b.busy_cpus = busy;
  b.quota_cpus = quota;
  return b;
}

TEST(ComputeThreads, FollowFreeCoresWithinTheAffinityAndTheQuota) {
  struct Case {
    const char* name;
    CpuBudget budget;
    int threads;
  };
  // Free processors are rounded to the nearest whole: 2 with 0.3 busy leaves 1.7 and gives 2
  // threads. A quota is rounded down, so 1.5 gives 1. Load is taken off the quota too, as a quota
  // of 4 with 1 busy gives 3. The result stays between one thread and the ceiling passed in, and
  // with nothing known it is 4.
  const Case cases[] = {
      {"nothing known", {}, 4},
      {"one processor", budget(1, 1, std::nullopt), 1},
      {"one processor, no topology", budget(1, 0, std::nullopt), 1},
      {"two cores", budget(2, 2, 0.0), 2},
      {"eight cores, quiet", budget(8, 8, 0.1), 8},
      {"eight threads on four cores", budget(8, 4, 0.0), 4},
      {"sixteen cores: the ceiling of eight", budget(16, 16, 0.0), 8},
      {"eight cores, half busy", budget(8, 8, 4.0), 4},
      {"eight cores, one left free by other work", budget(8, 8, 7.0), 1},
      {"eight cores, fully busy", budget(8, 8, 8.0), 1},
      {"two processors, a little desktop work", budget(2, 2, 0.3), 2},
      {"two processors, one busy", budget(2, 2, 1.0), 1},
      {"two processors, busy", budget(2, 2, 2.0), 1},
      {"three processors, load unknown", budget(3, 3, std::nullopt), 3},
      // Pinned to three idle processors of a busy machine: the machine's load is not ours.
      {"three quiet processors of a busy machine", budget(3, 3, 0.05), 3},
      {"three processors, one busy", budget(3, 3, 1.0), 2},
      {"three processors, two busy", budget(3, 3, 2.0), 1},
      {"topology hidden: processors count as cores", budget(6, 0, 0.0), 6},
      {"a quota of two processors on eight", budget(8, 8, 0.0, 2.0), 2},
      {"a quota of one and a half", budget(8, 8, 0.0, 1.5), 1},
      {"a quota of four, one busy", budget(8, 8, 1.0, 4.0), 3},
      {"a quota above the processors", budget(4, 4, 0.0, 16.0), 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compute_threads(c.budget, 8), c.threads) << c.name;
  }
}

TEST(ComputeThreads, TheTopologyOfThisProcessIsWithinItsAffinity) {
  const CpuBudget b = read_cpu_topology();
  ASSERT_GT(b.affinity_cpus, 0U);
  EXPECT_GE(b.physical_cores, 1U);
  // Cores are counted among the permitted processors only, so a process pinned to a few of them
  // must not see the whole machine's cores.
  EXPECT_LE(b.physical_cores, b.affinity_cpus);
  EXPECT_LE(compute_threads(b, 8), static_cast<int>(b.affinity_cpus));
}

TEST(CpuTimes, OnlyTheProcessorsInTheMaskCount) {
  // The columns start with user, nice, system, idle and iowait. Waiting for I/O counts as idle, so
  // cpu2 has a total of 50 + 40 + 10 = 100 with 50 busy. The summary line "cpu" and the "intr"
  // line belong to no single processor and must be skipped.
  const char* stat =
      "cpu  400 0 100 1500 0 0 0 0 0 0\n"
      "cpu0 100 0 0 0 0 0 0 0 0 0\n"
      "cpu1 0 0 0 100 0 0 0 0 0 0\n"
      "cpu2 50 0 0 40 10 0 0 0 0 0\n"
      "cpu3 100 0 0 0 0 0 0 0 0 0\n"
      "intr 1 2 3\n";
  // The results follow the order of the mask: the first element is cpu1 and the second is cpu2.
  const auto before = parse_cpu_times(stat, {1, 2});
  ASSERT_TRUE(before);
  EXPECT_EQ(before->busy, (std::vector<std::uint64_t>{0, 50}));
  EXPECT_EQ(before->total, (std::vector<std::uint64_t>{100, 100}));
  // A processor the mask names but the kernel does not list: no reading at all.
  EXPECT_FALSE(parse_cpu_times(stat, {1, 7}));

  // The counters only ever add up, so load comes from the difference between two readings. cpu1
  // goes from 0 busy of 100 to 20 of 200.
  const char* later =
      "cpu1 20 0 0 180 0 0 0 0 0 0\n"
      "cpu2 150 0 0 40 10 0 0 0 0 0\n";
  const auto after = parse_cpu_times(later, {1, 2});
  ASSERT_TRUE(after);
  // cpu1: 20 busy of 100; cpu2: 100 of 100.
  EXPECT_DOUBLE_EQ(busy_processors(*before, *after), 1.2);
  // No time has passed between identical readings. The division by a zero total has to be avoided,
  // giving 0 and not NaN.
  EXPECT_DOUBLE_EQ(busy_processors(*before, *before), 0.0);
}

TEST(CpuQuota, ReadsBothControlGroupForms) {
  EXPECT_EQ(quota_from_cpu_max("max 100000\n"), std::nullopt);
  // The form is quota then period, so 200000 out of every 100000 microseconds is two processors'
  // worth of time. The word "max" in place of the quota means no limit.
  EXPECT_EQ(quota_from_cpu_max("200000 100000\n"), 2.0);
  EXPECT_EQ(quota_from_cpu_max("150000 100000"), 1.5);
  EXPECT_EQ(quota_from_cpu_max("garbage"), std::nullopt);
  EXPECT_EQ(quota_from_cpu_max(""), std::nullopt);
  // The older control group form marks "no limit" with -1. A period of 0 below also yields no
  // quota, since it cannot be divided by.
  EXPECT_EQ(quota_from_cfs(-1, 100000), std::nullopt);
  EXPECT_EQ(quota_from_cfs(300000, 100000), 3.0);
  EXPECT_EQ(quota_from_cfs(100000, 0), std::nullopt);
}

TEST(CpuTimes, OtherWorkIsMeasuredOnTheProcessorsThisProcessMayUse) {
  const CpuBudget b = read_cpu_topology();
  note_own_work_ended();
  const auto busy = other_work_on_own_processors();
  ASSERT_TRUE(busy);
  EXPECT_GE(*busy, 0.0);
  // Each processor adds a share between 0 and 1, so the sum cannot exceed the number of permitted
  // processors.
  EXPECT_LE(*busy, static_cast<double>(b.affinity_cpus));
}

}  // namespace
}  // namespace torvel
