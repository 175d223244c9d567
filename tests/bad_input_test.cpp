// SPDX-License-Identifier: MIT
// Every class of malformed input, piped into the real program. Each case first has the edge 0-1
// accepted, so every listing after the bad input must still show it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "transcript.h"

namespace {

using namespace std::chrono_literals;
using transcript::kRetry;
using transcript::listing;

const std::string kPrompt = transcript::edgePrompt(3);
const std::string kStart = transcript::countPrompt() + transcript::note(3) + kPrompt;
const std::string kAccepted01 = listing({{1}, {0}, {}});
const std::string kAccepted012 = listing({{1}, {0, 2}, {1}});

struct BadInputCase {
  const char* name;
  std::string input;    // what follows "3\n0 1\n"
  std::string expected; // what follows the first pass's listing and prompt, up to the final prompt
};

void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }

class BadInputTest : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, IsRefusedAndKeepsEveryAcceptedEdge) {
  const BadInputCase& c = GetParam();
  const RunResult run = runWithInput(QUORVANE_PROGRAM, "3\n0 1\n" + c.input, 20s);
  ASSERT_TRUE(run.finished) << run.unfinished;
  EXPECT_EQ(run.out, kStart + kAccepted01 + kPrompt + c.expected + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

const std::string kThenPair12 = kRetry + kAccepted012 + kPrompt;

INSTANTIATE_TEST_SUITE_P(
    Classes, BadInputTest,
    ::testing::Values(
        BadInputCase{"Letters", "xyz\n1 2\n", kThenPair12},
        BadInputCase{"TokenBeforeNumbersLosesTheLine", "abc 5 6\n1 2\n", kThenPair12},
        BadInputCase{"LoneMinus", "-\n1 2\n", kThenPair12},
        BadInputCase{"LonePlus", "+\n1 2\n", kThenPair12},
        BadInputCase{"TwoSigns", "+-2\n1 2\n", kThenPair12},
        // A number stops at the first character that cannot continue it; the rest is retried.
        BadInputCase{"HexPrefix", "0x1\n2\n", kRetry + listing({{1, 2}, {0}, {0}}) + kPrompt},
        BadInputCase{"Exponent", "1e3\n2\n", kThenPair12},
        BadInputCase{"CommaLosesTheRestOfTheLine", "1,2\n2\n", kThenPair12},
        BadInputCase{"JustAboveIntRange", "2147483648\n1 2\n", kThenPair12},
        BadInputCase{"JustBelowIntRange", "-2147483649\n1 2\n", kThenPair12},
        BadInputCase{"IntLimitsAreNumbers", "2147483647 -2147483648\n1 2\n",
                     "AddEdge: edge 2147483647, -2147483648is out of bounds 0, 2. Abort.\n" +
                         kAccepted01 + kPrompt + kAccepted012 + kPrompt},
        BadInputCase{"NulByte", std::string("\0\n1 2\n", 6), kThenPair12},
        BadInputCase{"HighBytes", "\x80\xff\xc3\xa9\n1 2\n", kThenPair12},
        BadInputCase{"CrLfLineEnds", "1\r\n2\r\n", kAccepted012 + kPrompt},
        BadInputCase{"TabVerticalTabFormFeed", "1\t\v\f2\n", kAccepted012 + kPrompt},
        BadInputCase{"ManyBlankLines", std::string(100000, '\n') + "1 2\n", kAccepted012 + kPrompt},
        // Discarding a bad line must be linear: a quadratic scan of a megabyte would not finish.
        BadInputCase{"MegabyteOfGarbage", std::string(std::size_t{1} << 20, '#') + "\n1 2\n",
                     kThenPair12}),
    CaseName());

struct RetryCase {
  std::string name;
  std::string input;
  std::string expected; // the whole output
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RetryTest : public ::testing::TestWithParam<RetryCase> {};

// Bad answers in a row are each refused with the retry prompt, however many there are, and the
// number that follows them is used.
TEST_P(RetryTest, AsksAgainAfterEveryBadAnswer) {
  const RetryCase& c = GetParam();
  const RunResult run = runWithInput(QUORVANE_PROGRAM, c.input, 20s);
  ASSERT_TRUE(run.finished) << run.unfinished;
  EXPECT_EQ(run.out, c.expected);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// The pieces one after another.
std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string all;
  for (const std::string_view piece : pieces) {
    all += piece;
  }
  return all;
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) {
    all += text;
  }
  return all;
}

// 2, 3, 10 and 1000 bad lines before the first ID, between the two, and after a bad count: a loop
// that gave up after some number of them, however large, would lose the pair. The count is
// read once, without a retry: letters give 0 vertices, and the first ID's read then finds the
// count's line still there, so it asks once more than there are bad lines after it.
std::vector<RetryCase> retryCases() {
  std::vector<RetryCase> cases;
  const std::string afterCount = kStart + kAccepted01 + kPrompt;
  const std::string noVertices = transcript::countPrompt() + transcript::note(0);
  for (const int times : {2, 3, 10, 1000}) {
    const std::string bad = repeated("x\n", times);
    const std::string retries = repeated(kRetry, times);
    const std::string count = std::to_string(times);
    const std::string pairAccepted = concat({afterCount, retries, kAccepted012, kPrompt, "\n"});
    cases.push_back({concat({count, "BadAnswersForTheFirstId"}), concat({"3\n0 1\n", bad, "1 2\n"}),
                     pairAccepted});
    cases.push_back({concat({count, "BadAnswersForTheSecondId"}),
                     concat({"3\n0 1\n1\n", bad, "2\n"}), pairAccepted});
    cases.push_back({concat({count, "BadLinesAfterABadCount"}), concat({"abc\n", bad, "0 1\n"}),
                     concat({noVertices, transcript::edgePrompt(0), retries, kRetry,
                             "AddEdge: edge 0, 1is out of bounds 0, -1. Abort.\n", listing({}),
                             transcript::edgePrompt(0), "\n"})});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(InARow, RetryTest, ::testing::ValuesIn(retryCases()), CaseName());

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
