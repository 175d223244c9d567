// SPDX-License-Identifier: MIT
// The program's system calls on its standard streams, as strace logs them: what it does after a
// write fails, or a read finds the end of input, shows in the calls it makes next, with no need
// to wait and see whether it stops. Also counts the write calls: one per flush, and the dialogue
// flushes at every line end and every prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "temporary_file.h"
#include "transcript.h"

namespace {

using namespace std::chrono_literals;

// The program's reads of standard input and writes to standard output, in order, as strace logged
// them: each as "read" or "write" with what the call returned.
struct Call {
  std::string name;
  long long result;
};

std::vector<Call> standardStreamCalls(const std::string& log) {
  std::ifstream lines(log);
  const std::regex call(R"((^|\s)(read\(0|write\(1|writev\(1),.*= (-?[0-9]+))");
  std::vector<Call> calls;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, call)) {
      calls.push_back({match[2].str().substr(0, match[2].str().find('(')), std::stoll(match[3])});
    }
  }
  return calls;
}

// Runs the program under strace on input that ends, with standard output on a file that holds
// fileLimit bytes (none when negative). The limit is set by prlimit, traced, right before the
// program starts, since strace's own log must not be held to it; it is a soft limit, as
// ChildSetup::fileSizeLimit says why.
RunResult runTraced(const std::string& input, const TemporaryFile& log, long long fileLimit,
                    const TemporaryFile& output) {
  ChildSetup setup;
  setup.wrapper = {QUORVANE_STRACE, "-f", "-qq", "-e", "trace=read,write,writev", "-o", log.path()};
  if (fileLimit >= 0) {
    setup.outputFd = output.fd();
    setup.ignoreSigxfsz = true;
    setup.wrapper.insert(
        setup.wrapper.end(),
        {QUORVANE_PRLIMIT, "--fsize=" + std::to_string(fileLimit) + ":unlimited", "--"});
  }
  return runWithInput(QUORVANE_PROGRAM, input, 20s, setup);
}

std::string describe(const std::vector<Call>& calls) {
  std::string text;
  for (const Call& call : calls) {
    text += call.name + "=" + std::to_string(call.result) + " ";
  }
  return text;
}

struct FailedWriteCase {
  const char* name;
  std::string input;
  std::size_t fileLimit; // the write that crosses it fails
};

void PrintTo(const FailedWriteCase& c, std::ostream* os) { *os << c.name; }

class FailedWriteTest : public ::testing::TestWithParam<FailedWriteCase> {};

// The write that fails is the program's last call on either stream: with input still to come, it
// neither reads on nor writes again.
TEST_P(FailedWriteTest, IsTheLastCallOnEitherStream) {
  const FailedWriteCase& c = GetParam();
  const TemporaryFile log;
  const TemporaryFile output;
  const RunResult run = runTraced(c.input, log, static_cast<long long>(c.fileLimit), output);
  ASSERT_TRUE(run.finished) << run.unfinished;
  const std::vector<Call> calls = standardStreamCalls(log.path());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().name, "write") << describe(calls);
  EXPECT_EQ(calls.back().result, -1) << describe(calls);
  std::size_t failedWrites = 0;
  for (const Call& call : calls) {
    failedWrites += call.name == "write" && call.result < 0 ? 1 : 0;
  }
  EXPECT_EQ(failedWrites, std::size_t{1}) << describe(calls);
  EXPECT_EQ(run.err, transcript::writeFailed("File too large"));
  EXPECT_EQ(run.status, 1);
}

// A few bytes into the first occurrence of text in output.
std::size_t into(const std::string& output, const std::string& text) {
  return output.find(text) + 5;
}

// Each input ends right where the program writes what fails, so that a program that went on
// would have to read to learn of the end.
std::vector<FailedWriteCase> failedWriteCases() {
  using namespace transcript;
  const std::string startup = countPrompt() + note(3);
  const std::string firstIdRetried = startup + edgePrompt(3) + kRetry;
  return {
      {"InTheCountPrompt", "", countPrompt().size() - 10},
      {"InTheNote", "3\n", into(startup, "NOTE")},
      {"InTheEdgePrompt", "3\n", into(startup + edgePrompt(3), "Enter")},
      {"InARetryPromptForTheFirstId", "3\nx\n", into(firstIdRetried, kRetry)},
      {"InARetryPromptForTheSecondId", "3\n0 x\n", into(firstIdRetried, kRetry)},
      {"InAListing", "3\n0 1\n", into(startup + edgePrompt(3) + listing({{1}, {0}, {}}), "1: ")},
  };
}

INSTANTIATE_TEST_SUITE_P(AtEachPrompt, FailedWriteTest, ::testing::ValuesIn(failedWriteCases()),
                         CaseName());

struct EndCase {
  const char* name;
  std::string input;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class EndOfInputTest : public ::testing::TestWithParam<EndCase> {};

// Once a read has found the end of input, the program reads no more: at a terminal, one Ctrl-D
// ends it, wherever it was in the dialogue.
TEST_P(EndOfInputTest, IsReadOnce) {
  const TemporaryFile log;
  const TemporaryFile unused;
  const RunResult run = runTraced(GetParam().input, log, -1, unused);
  ASSERT_TRUE(run.finished) << run.unfinished;
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<Call> reads;
  for (const Call& call : standardStreamCalls(log.path())) {
    if (call.name == "read") {
      reads.push_back(call);
    }
  }
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back().result, 0) << describe(reads);
  for (std::size_t i = 0; i + 1 < reads.size(); ++i) {
    EXPECT_GT(reads[i].result, 0) << "read on after the end: " << describe(reads);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Anywhere, EndOfInputTest,
    ::testing::Values(EndCase{"BeforeTheCount", ""}, EndCase{"AfterTheCount", "3\n"},
                      EndCase{"BetweenTheIds", "3\n0"}, EndCase{"InsideABadLine", "3\n0 1\nx"},
                      EndCase{"AfterARetryPrompt", "3\n0 1\nx\n"},
                      EndCase{"AfterABadCount", "abc\n"}, EndCase{"AfterAPair", "3\n0 1\n"}),
    CaseName());

TEST(WriteCountTest, IsOneWritePerLineEndAndPrompt) {
  const TemporaryFile log;
  ChildSetup setup;
  setup.wrapper = {QUORVANE_STRACE, "-f", "-qq", "-e", "trace=write,writev", "-o", log.path()};
  // Three passes over 3 vertices: an edge, a retry then a self-loop, and a duplicate.
  const RunResult run = runWithInput(QUORVANE_PROGRAM, "3\n0 1\nabc\n2 2\n1 0\n", 20s, setup);
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.status, 0) << run.err;

  const int vertices = 3;
  const int passes = 3;
  const int diagnostics = 3; // the self-loop, and one duplicate line per direction
  const int retries = 1;
  const int startup = 2; // the banner with the count prompt, then the note
  const int ending = 2;  // the prompt that met the end of input, then its line end
  int writes = 0;
  for (const Call& call : standardStreamCalls(log.path())) {
    writes += call.name == "read" ? 0 : 1;
  }
  EXPECT_EQ(writes, startup + passes * (vertices + 2) + diagnostics + retries + ending);
}

} // namespace
