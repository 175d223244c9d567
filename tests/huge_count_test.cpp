// SPDX-License-Identifier: MIT
// The real program given the largest counts a user can type. Its arrays are zeroed lazily by the
// kernel and released without being read, so such a graph costs next to nothing until edges
// reach it. The cost is counted, not timed: the child's resident memory and its minor page faults
// are watched while it runs, and it is killed, failing the row, as soon as either passes its
// bound. Where the machine cannot give the arrays at all (a 32-bit address space), the program
// must refuse the count with its memory line instead. Unsanitized builds only: a sanitizer's
// allocator marks every byte of such an allocation.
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

// A program that fills its arrays by hand passes this long before it could fill the machine.
constexpr long long kMostResidentBytes = 64LL << 20;
// A whole session takes a few hundred minor faults: the loader and the libraries, the stream
// buffers, and the handful of the arrays' pages that it uses. Reading every vertex's slot faults
// in a page per 512 of them, even where the page is never written: 390 thousand at 10^8.
constexpr long long kMostMinorFaults = 4000;
// Only a net behind the two bounds above, which see the fault first.
constexpr auto kHarnessDeadline = 20s;

struct HugeCountCase {
  const char* name;
  int count;
};

void PrintTo(const HugeCountCase& c, std::ostream* os) { *os << c.name; }

class HugeCountTest : public ::testing::TestWithParam<HugeCountCase> {};

TEST_P(HugeCountTest, ReachesThePromptAndEndsAtOnceInLittleMemory) {
  const int count = GetParam().count;
  ChildSetup setup;
  setup.residentLimit = kMostResidentBytes;
  setup.minorFaultLimit = kMostMinorFaults;
  ChildProcess child(QUORVANE_PROGRAM, setup);
  const auto deadline = Clock::now() + kHarnessDeadline;
  ASSERT_TRUE(child.write(std::to_string(count) + "\n", deadline)) << child.unfinished();

  const std::string upToTheGraph = transcript::countPrompt() + transcript::note(count);
  if (!machineGivesAGraphOf(count)) {
    ASSERT_TRUE(child.waitForExit(deadline)) << child.unfinished();
    EXPECT_EQ(child.out(), upToTheGraph + "Graph: not enough memory for " + std::to_string(count) +
                               " vertices. Abort.\n");
    EXPECT_EQ(child.status(), 1);
    return;
  }
  const std::string start = upToTheGraph + transcript::edgePrompt(count);
  ASSERT_TRUE(child.waitUntilAsking(deadline)) << child.unfinished();
  ASSERT_EQ(child.out(), start);

  child.closeInput();
  ASSERT_TRUE(child.waitForExit(deadline)) << child.unfinished();
  EXPECT_EQ(child.out(), start + "\n");
  EXPECT_EQ(child.err(), "");
  EXPECT_EQ(child.status(), 0);
  // The watch looks every few milliseconds; the counts the kernel gives at the exit are whole.
  EXPECT_LE(child.minorFaults(), kMostMinorFaults);
  EXPECT_LE(child.peakResidentBytes(), kMostResidentBytes);
  RecordProperty("minor_faults", std::to_string(child.minorFaults()));
  RecordProperty("peak_resident_bytes", std::to_string(child.peakResidentBytes()));
}

// 10^8 vertices take 1.6 GB if their arrays are filled by hand, whatever the optimisation.
INSTANTIATE_TEST_SUITE_P(Counts, HugeCountTest,
                         ::testing::Values(HugeCountCase{"HundredMillion", 100000000},
                                           HugeCountCase{"IntMax", 2147483647}),
                         CaseName());

} // namespace
