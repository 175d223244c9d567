// SPDX-License-Identifier: MIT
// The real program given the largest counts a user can type. Its arrays are zeroed lazily by the
// kernel and released without being read, so such a graph costs little memory and no time until
// edges reach it. The child's resident memory is watched all along: a program that fills its
// arrays by hand is killed at 64 MiB and fails the row, long before it could fill the machine.
// Unsanitized builds only: a sanitizer's allocator marks every byte of such an allocation.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "case_name.h"
#include "child_process.h"
#include "memory_probe.h"
#include "transcript.h"

namespace {

using namespace std::chrono_literals;
using Clock = ChildProcess::Clock;

constexpr long long kMostResidentBytes = 64LL << 20;
// End of input must end the program about as fast as its start; this leaves room for a loaded
// machine.
constexpr auto kMostTimeToExit = 5s;

struct HugeCountCase {
  const char* name;
  int count;
};

void PrintTo(const HugeCountCase& c, std::ostream* os) { *os << c.name; }

class HugeCountTest : public ::testing::TestWithParam<HugeCountCase> {};

TEST_P(HugeCountTest, ReachesThePromptAndEndsAtOnceInLittleMemory) {
  const int count = GetParam().count;
  if (!machineGivesAGraphOf(count)) {
    GTEST_SKIP() << "this machine cannot give the memory for " << count << " vertices";
  }
  ChildSetup setup;
  setup.residentLimit = kMostResidentBytes;
  ChildProcess child(QUORVANE_PROGRAM, setup);
  const auto deadline = Clock::now() + 20s;
  ASSERT_TRUE(child.write(std::to_string(count) + "\n", deadline)) << child.unfinished();

  const std::string start =
      transcript::countPrompt() + transcript::note(count) + transcript::edgePrompt(count);
  ASSERT_TRUE(child.waitForOutput(start.size(), deadline))
      << child.unfinished() << "; written so far: " << child.out();
  ASSERT_EQ(child.out(), start);

  const auto inputEnded = Clock::now();
  child.closeInput();
  ASSERT_TRUE(child.waitForExit(inputEnded + kMostTimeToExit))
      << "still running " << std::chrono::seconds(kMostTimeToExit).count()
      << " s after its input ended: " << child.unfinished();
  EXPECT_EQ(child.out(), start + "\n");
  EXPECT_EQ(child.err(), "");
  EXPECT_EQ(child.status(), 0);
}

// 10^8 vertices take 1.6 GB if their arrays are filled by hand, whatever the optimisation.
INSTANTIATE_TEST_SUITE_P(Counts, HugeCountTest,
                         ::testing::Values(HugeCountCase{"HundredMillion", 100000000},
                                           HugeCountCase{"IntMax", 2147483647}),
                         CaseName());

} // namespace
