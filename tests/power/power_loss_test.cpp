// The power-loss explorer's tests: a sample of the states that a power cut may leave in the sessions
// (the fast suite), and every state (the slow label); each prints its table and expects no violation.
// KZ_POWER_LOSS_TABLE_ONLY set (not empty) prints the table and the first bad states without failing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include "tests/power/explorer.h"

namespace {
void explore_and_judge(size_t sample) {
  const Exploration e = explore(sample);
  std::printf("%s%s", e.table().c_str(), e.examples().c_str());
  EXPECT_FALSE(e.unmodelled);
  const char* table_only = std::getenv("KZ_POWER_LOSS_TABLE_ONLY");
  if (!table_only || !*table_only) {
    EXPECT_EQ(e.bad_states(), 0u) << e.examples();
  }
}
}  // namespace

TEST(PowerLoss, SampleOfTheStates) { explore_and_judge(50); }

TEST(PowerLoss, EveryState) { explore_and_judge(0); }
