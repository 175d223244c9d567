// SPDX-License-Identifier: MIT
// Input cut short anywhere, piped into the real program. The sessions of each class of malformed
// input, and of bad answers in a row, are transcript cases: tests/cases/bad-input-* and
// tests/cases/retry-*.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "child_process.h"
#include "dialogue_model.h"

namespace {

using namespace std::chrono_literals;

// Ending input after any byte of a session loses nothing that was already accepted: each cut's
// output is exactly what the answers in that prefix must give, the last pair included when its
// second ID is complete, and the one line end written at end of input.
TEST(CutInputTest, EndingInputAnywhereKeepsWhatWasAccepted) {
  const std::string session = "3\n0 1\nab\n1 2\n2 2\n0 2";
  for (std::size_t cut = 0; cut <= session.size(); ++cut) {
    const std::string input = session.substr(0, cut);
    SCOPED_TRACE("input cut after " + std::to_string(cut) + " bytes: " + input);
    const RunResult run = runWithInput(QUORVANE_PROGRAM, input, 20s);
    ASSERT_TRUE(run.finished) << run.unfinished;
    EXPECT_EQ(run.out, model::run(input).out);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
  }
}

// The program takes no arguments: whatever it is given, --help among them, it runs the dialogue
// as it does with none.
TEST(ArgumentsTest, ChangeNothing) {
  const std::string session = "3\n0 1\n";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"-x", "5", "file"}}) {
    SCOPED_TRACE(arguments.front());
    ChildSetup setup;
    setup.arguments = arguments;
    const RunResult run = runWithInput(QUORVANE_PROGRAM, session, 20s, setup);
    ASSERT_TRUE(run.finished) << run.unfinished;
    EXPECT_EQ(run.out, model::run(session).out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

} // namespace
