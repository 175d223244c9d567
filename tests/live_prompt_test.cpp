// SPDX-License-Identifier: MIT
// Drives the real program the way a person types: each answer is written only once the program
// asks for it, asleep in read with all it was given taken, and what it wrote by then must be the
// prompt that asks. A prompt left in a buffer shows up at once as output that is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <signal.h>
#include <string>
#include <vector>

#include "case_name.h"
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
  LivePromptTest() = default;
  explicit LivePromptTest(const ChildSetup& setup) : child(QUORVANE_PROGRAM, setup) {}

  // Waits, with no further input, until the program asks for more, and asks that by then it has
  // written exactly `more` after what it wrote before.
  ::testing::AssertionResult next(const std::string& more) {
    expected += more;
    if (!child.waitUntilAsking(soon())) {
      return ::testing::AssertionFailure() << child.unfinished() << "\nexpected by then: " << more
                                           << "\nwritten so far: " << child.out();
    }
    if (child.out() != expected) {
      return ::testing::AssertionFailure()
             << "written: " << child.out() << "\nexpected: " << expected;
    }
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult type(const std::string& line) {
    if (!child.write(line, soon())) {
      return ::testing::AssertionFailure() << "the program did not take: " << line;
    }
    return ::testing::AssertionSuccess();
  }

  ChildProcess child{QUORVANE_PROGRAM};
  std::string expected;
};

TEST_F(LivePromptTest, EveryPromptIsVisibleBeforeTheProgramWaits) {
  ASSERT_TRUE(next(transcript::countPrompt()));
  ASSERT_TRUE(type("3\n"));
  ASSERT_TRUE(next(transcript::note(3) + edgePrompt(3)));
  ASSERT_TRUE(type("abc\n"));
  ASSERT_TRUE(next(kRetry));

  // The first ID alone gets no prompt: the program simply waits for the second.
  ASSERT_TRUE(type("0\n"));
  ASSERT_TRUE(next(""));
  ASSERT_TRUE(type("1\n"));
  ASSERT_TRUE(next(listing({{1}, {0}, {}}) + edgePrompt(3)));

  child.closeInput();
  ASSERT_TRUE(child.waitForExit(soon())) << child.unfinished();
  EXPECT_EQ(child.out(), expected + "\n");
  EXPECT_EQ(child.err(), "");
  EXPECT_EQ(child.status(), 0);
}

// Input from a terminal, where Ctrl-D on an empty line ends input once: the program must stop at
// the first, wherever in the dialogue it comes, and not wait for another. After a partly typed
// line, the terminal hands that text over at the first Ctrl-D, without a line end, and only the
// second ends input: the pair typed is then still taken.
struct CtrlDCase {
  const char* name;
  std::string typedBefore;  // after the count, before the last Ctrl-D
  std::string outputBefore; // what that must bring, after the first edge prompt
  std::string outputAtEnd;  // what the last Ctrl-D brings before the prompt's line end
};

void PrintTo(const CtrlDCase& c, std::ostream* os) { *os << c.name; }

ChildSetup terminalInput() {
  ChildSetup setup;
  setup.input = ChildSetup::Input::Terminal;
  return setup;
}

class CtrlDTest : public LivePromptTest, public ::testing::WithParamInterface<CtrlDCase> {
protected:
  CtrlDTest() : LivePromptTest(terminalInput()) {}
};

TEST_P(CtrlDTest, OneCtrlDEndsTheDialogue) {
  const CtrlDCase& c = GetParam();
  ASSERT_TRUE(next(transcript::countPrompt()));
  ASSERT_TRUE(type("3\n"));
  ASSERT_TRUE(next(transcript::note(3) + edgePrompt(3)));
  if (!c.typedBefore.empty()) {
    ASSERT_TRUE(type(c.typedBefore));
    ASSERT_TRUE(next(c.outputBefore));
  }
  ASSERT_TRUE(type("\x04"));
  ASSERT_TRUE(child.waitForExit(soon(), true)) << "after one Ctrl-D, " << child.unfinished();
  EXPECT_EQ(child.out(), expected + c.outputAtEnd + "\n");
  EXPECT_EQ(child.err(), "");
  EXPECT_EQ(child.status(), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminal, CtrlDTest,
                         ::testing::Values(CtrlDCase{"AtTheEdgePrompt", "", "", ""},
                                           CtrlDCase{"AfterABadAnswer", "abc\n", kRetry, ""},
                                           CtrlDCase{"BetweenTheTwoIds", "0\n", "", ""},
                                           CtrlDCase{"AfterAPartlyTypedLine", "0 1\x04", "",
                                                     listing({{1}, {0}, {}}) + edgePrompt(3)}),
                         CaseName());

ChildSetup controllingTerminal() {
  ChildSetup setup;
  setup.input = ChildSetup::Input::ControllingTerminal;
  return setup;
}

class CtrlCTest : public LivePromptTest {
protected:
  CtrlCTest() : LivePromptTest(controllingTerminal()) {}
};

// At the terminal it was started from, as a shell's foreground job, Ctrl-C ends the program by
// SIGINT at once, wherever it waits: it sets no handler, so the terminal's interrupt is the way
// out that a person expects.
TEST_F(CtrlCTest, EndsTheProgramBySigint) {
  ASSERT_TRUE(next(transcript::countPrompt()));
  ASSERT_TRUE(type("3\n"));
  ASSERT_TRUE(next(transcript::note(3) + edgePrompt(3)));
  ASSERT_TRUE(type("\x03"));
  ASSERT_TRUE(child.waitForExit(soon())) << "still running after Ctrl-C: " << child.unfinished();
  EXPECT_EQ(child.out(), expected);
  EXPECT_EQ(child.err(), "");
  EXPECT_EQ(child.status(), 128 + SIGINT);
}

// What else ends the program, at the terminal it was started from, while it waits for a pair:
// a signal it sets no handler for ends it as it ends any program, and nohup, which gives it an
// unreadable standard input in place of the terminal, makes its first read fail.
//
// A terminal that goes away both wakes its reader, whose read then finds the end of input, and
// sends SIGHUP, in that order. So the program is killed by SIGHUP while it waits, or, where it
// runs before the signal lands, sees the end of input and ends the prompt's line first: then the
// signal kills it, or it has already exited with 0. Those three outcomes, and only those, are the
// kernel's to choose between.
enum class Ending : std::uint8_t { TerminalGoesAway, Sigterm, Nohup };

struct Outcome {
  std::string out; // after the count prompt
  int status;
  bool operator==(const Outcome& other) const { return out == other.out && status == other.status; }
};

struct EndingCase {
  const char* name;
  Ending ending;
  std::vector<Outcome> outcomes; // each one the program may end with
  std::string err;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "status " << o.status << " after " << ::testing::PrintToString(o.out);
}

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

ChildSetup underNohup() {
  ChildSetup setup = controllingTerminal();
  setup.wrapper = {"nohup"};
  return setup;
}

class EndingTest : public LivePromptTest, public ::testing::WithParamInterface<EndingCase> {
protected:
  EndingTest()
      : LivePromptTest(GetParam().ending == Ending::Nohup ? underNohup() : controllingTerminal()) {}
};

TEST_P(EndingTest, EndsTheProgramAsForAnyOther) {
  const EndingCase& c = GetParam();
  // Under nohup the first read fails at once: there is nothing to answer.
  if (c.ending != Ending::Nohup) {
    ASSERT_TRUE(next(transcript::countPrompt()));
    ASSERT_TRUE(type("3\n"));
    ASSERT_TRUE(next(transcript::note(3) + edgePrompt(3)));
  }
  if (c.ending == Ending::TerminalGoesAway) {
    child.closeInput();
  } else if (c.ending == Ending::Sigterm) {
    ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  }
  ASSERT_TRUE(child.waitForExit(soon())) << child.unfinished();
  const std::string prompt = transcript::countPrompt();
  ASSERT_EQ(child.out().compare(0, prompt.size(), prompt), 0) << child.out();
  const Outcome seen{child.out().substr(prompt.size()), child.status()};
  EXPECT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), seen), c.outcomes.end())
      << "ended with " << ::testing::PrintToString(seen);
  EXPECT_EQ(child.err(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, EndingTest,
    ::testing::Values(
        EndingCase{"TerminalGoesAway",
                   Ending::TerminalGoesAway,
                   {{transcript::note(3) + edgePrompt(3), 128 + SIGHUP},
                    {transcript::note(3) + edgePrompt(3) + "\n", 128 + SIGHUP},
                    {transcript::note(3) + edgePrompt(3) + "\n", 0}},
                   ""},
        EndingCase{
            "Sigterm", Ending::Sigterm, {{transcript::note(3) + edgePrompt(3), 128 + SIGTERM}}, ""},
        EndingCase{"Nohup",
                   Ending::Nohup,
                   {{"\n", 1}},
                   "nohup: ignoring input\n" + transcript::readFailed("Bad file descriptor")}),
    CaseName());

} // namespace
