// The generation's thread count from the processors it may use and the load on them.

#include <gtest/gtest.h>

#include "cpu_budget.h"

namespace torvel::llama_helper {
namespace {

TEST(GenerationThreads, FollowFreeCoresWithinTheAffinity) {
  struct Case {
    const char* name;
    CpuBudget budget;
    int threads;
  };
  // Each budget lists processors, physical cores and load. Cores count ahead of processors: {8, 4,
  // 0.0} gives 3, four cores less the one left free. Load takes threads away, 8 cores at 4.0
  // giving 4, but the result stays at 1 or more.
  const Case cases[] = {
      {"nothing known", {}, 4},
      {"one processor", {1, 1, std::nullopt}, 1},
      {"one processor, no topology", {1, 0, std::nullopt}, 1},
      {"two cores", {2, 2, 0.0}, 2},
      {"eight cores, quiet: one left free", {8, 8, 0.1}, 7},
      {"eight threads on four cores", {8, 4, 0.0}, 3},
      {"sixteen cores: the ceiling of eight", {16, 16, 0.0}, 8},
      {"eight cores, half busy", {8, 8, 4.0}, 4},
      {"eight cores, one left free", {8, 8, 7.0}, 1},
      {"eight cores, fully busy", {8, 8, 12.0}, 1},
      {"two processors, a little desktop work", {2, 2, 0.3}, 2},
      {"two processors, one busy", {2, 2, 1.0}, 1},
      {"two processors, busy", {2, 2, 9.0}, 1},
      {"three processors, load unknown", {3, 3, std::nullopt}, 2},
      {"topology hidden: processors count as cores", {6, 0, 0.0}, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(generation_threads(c.budget), c.threads) << c.name;
  }
}

// The counts differ from machine to machine, so only their bounds are checked, not exact values.
TEST(GenerationThreads, TheTopologyOfThisProcessIsWithinItsAffinity) {
  const CpuBudget budget = read_cpu_topology();
  // An ASSERT, since the upper bounds below say nothing useful about a count of zero.
  ASSERT_GT(budget.affinity_cpus, 0U);
  EXPECT_GE(budget.physical_cores, 1U);
  EXPECT_LE(budget.physical_cores, budget.affinity_cpus);
  EXPECT_LE(generation_threads(budget), static_cast<int>(budget.affinity_cpus));
}

}  // namespace
}  // namespace torvel::llama_helper
