// SPDX-License-Identifier: MIT
// The exit statuses that the documents give for limits a shell can set: what the program does
// under them is the kernel's and the loader's, but the statuses are promised, so they are held.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "case_name.h"
#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using Clock = ChildProcess::Clock;

// With descriptors 0, 1 and 2 open, a limit of 3 or fewer leaves the loader no descriptor to
// open the program's libraries with: it refuses with a line of its own and status 127, before
// the program runs.
class OpenFileLimitTest : public ::testing::TestWithParam<int> {};

TEST_P(OpenFileLimitTest, LeavesTheLoaderNoDescriptorForTheLibraries) {
  ChildSetup setup;
  setup.openFileLimit = GetParam();
  const RunResult run = runWithInput(QUORVANE_PROGRAM, "3\n0 1\n", 20s, setup);
  ASSERT_TRUE(run.finished) << run.unfinished;
  EXPECT_EQ(run.out, "");
  // One line, the loader's: "PROGRAM: error while loading shared libraries: LIBRARY: REASON".
  const std::string head =
      std::string(QUORVANE_PROGRAM) + ": error while loading shared libraries: ";
  EXPECT_EQ(run.err.compare(0, head.size(), head), 0) << run.err;
  EXPECT_GT(run.err.size(), head.size() + 1) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_EQ(run.status, 127);
}

INSTANTIATE_TEST_SUITE_P(Limits, OpenFileLimitTest, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& row) {
                           return "UlimitN" + std::to_string(row.param);
                         });

// A CPU-time limit ends the program as it ends any: SIGXCPU at the soft limit, which it does not
// catch; SIGKILL at the hard one, which `ulimit -t` sets to the same, and which the kernel checks
// first. The program is kept busy on pairs, with its output thrown away.
struct CpuCase {
  const char* name;
  bool hardToo;
  int status;
};

void PrintTo(const CpuCase& c, std::ostream* os) { *os << c.name; }

class CpuLimitTest : public ::testing::TestWithParam<CpuCase> {};

TEST_P(CpuLimitTest, EndsTheProgramByItsSignal) {
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  ChildSetup setup;
  setup.outputFd = devNull;
  setup.cpuSecondsLimit = 1;
  setup.cpuHardLimitToo = GetParam().hardToo;
  const auto deadline = Clock::now() + 60s;
  ChildProcess child(QUORVANE_PROGRAM, setup);
  ::close(devNull);
  std::string pairs;
  for (int i = 0; i < 8192; ++i) {
    pairs += i % 2 == 0 ? "0 1\n" : "1 2\n";
  }
  // Until the program stops taking them, which only its limit can make it do.
  if (child.write("3\n", deadline)) {
    while (child.write(pairs, deadline)) {
    }
  }
  ASSERT_TRUE(child.waitForExit(deadline)) << child.unfinished();
  EXPECT_EQ(child.err(), "");
  EXPECT_EQ(child.status(), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Limits, CpuLimitTest,
                         ::testing::Values(CpuCase{"SoftLimitAlone", false, 128 + SIGXCPU},
                                           CpuCase{"SoftAndHardAsUlimitSetsThem", true,
                                                   128 + SIGKILL}),
                         CaseName());

} // namespace
