// SPDX-License-Identifier: MIT
// Input cut short anywhere, piped into the real program. The sessions of each class of malformed
// input, and of bad answers in a row, are transcript cases: tests/cases/bad-input-* and
// tests/cases/retry-*.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;

// Ending input after any byte of a session loses nothing that was already accepted: the output
// is the full session's output cut short, followed by the one line end written at end of input.
TEST(CutInputTest, EndingInputAnywhereKeepsWhatWasAccepted) {
  const std::string session = "3\n0 1\nab\n1 2\n2 2\n";
  const RunResult whole = runWithInput(QUORVANE_PROGRAM, session, 20s);
  ASSERT_TRUE(whole.finished) << whole.unfinished;
  ASSERT_EQ(whole.status, 0);
  std::string previous;
  for (std::size_t cut = 1; cut <= session.size(); ++cut) {
    SCOPED_TRACE("input cut after " + std::to_string(cut) + " bytes");
    const RunResult run = runWithInput(QUORVANE_PROGRAM, session.substr(0, cut), 20s);
    ASSERT_TRUE(run.finished) << run.unfinished;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    const std::string body = run.out.substr(0, run.out.size() - 1);
    EXPECT_EQ(whole.out.compare(0, body.size(), body), 0) << "output: " << run.out;
    EXPECT_EQ(body.compare(0, previous.size(), previous), 0) << "a shorter cut said more";
    previous = body;
  }
  EXPECT_EQ(previous + "\n", whole.out);
}

} // namespace
