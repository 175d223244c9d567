// Drives the real program the way a person types: each answer is written only after the prompt
// that asks for it has arrived. A prompt left in a buffer shows up here as a missed deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "child_process.h"
#include "transcript.h"

namespace {

using namespace std::chrono_literals;
using transcript::edgePrompt;
using transcript::kRetry;
using transcript::listing;

ChildProcess::Clock::time_point soon() { return ChildProcess::Clock::now() + 5s; }

class LivePromptTest : public ::testing::Test {
protected:
  // Waits, with no further input, until the program has written exactly `more` after what it
  // wrote before.
  void expectNext(const std::string& more) {
    expected += more;
    ASSERT_TRUE(child.waitForOutput(expected.size(), soon()))
        << "still waiting for: " << more << "\nwritten so far: " << child.out();
    ASSERT_EQ(child.out(), expected);
  }
  void type(const std::string& line) { ASSERT_TRUE(child.write(line, soon())); }

  ChildProcess child{QUORVANE_PROGRAM};
  std::string expected;
};

TEST_F(LivePromptTest, EveryPromptIsVisibleBeforeTheProgramWaits) {
  expectNext(transcript::countPrompt());
  type("3\n");
  expectNext(transcript::note(3) + edgePrompt(3));
  type("abc\n");
  expectNext(kRetry);

  // The first ID alone gets no prompt: the program simply waits for the second.
  type("0\n");
  EXPECT_FALSE(child.waitForOutput(expected.size() + 1, ChildProcess::Clock::now() + 300ms))
      << "unexpected output: " << child.out().substr(expected.size());
  type("1\n");
  expectNext(listing({{1}, {0}, {}}) + edgePrompt(3));

  child.closeInput();
  ASSERT_TRUE(child.waitForExit(soon())) << "the program did not exit after its input closed";
  EXPECT_EQ(child.out(), expected + "\n");
  EXPECT_EQ(child.err(), "");
  EXPECT_EQ(child.status(), 0);
}

} // namespace
