// SPDX-License-Identifier: MIT
// The program's system calls on its standard streams, as strace logs them: what it does after a
// write fails, or a read finds the end of input, shows in the calls it makes next, with no need
// to wait and see whether it stops. Also counts the write calls: one per flush, and the dialogue
// flushes at every line end and every prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "temporary_file.h"
#include "transcript.h"

namespace {

using namespace std::chrono_literals;

// A call in an strace log: its name ("read", "write") and what it returned.
struct Call {
  std::string name;
  long long result;
};

// The calls of the log that match `wanted`, an alternation of names with their descriptors such as
// "read\(0|write\(1", in order.
std::vector<Call> callsIn(const std::string& log, const std::string& wanted) {
  std::ifstream lines(log);
  const std::regex call("(^|\\s)(" + wanted + "),.*= (-?[0-9]+)");
  std::vector<Call> calls;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, call)) {
      calls.push_back({match[2].str().substr(0, match[2].str().find('(')), std::stoll(match[3])});
    }
  }
  return calls;
}

// The program's reads of standard input and writes to standard output, in order.
std::vector<Call> standardStreamCalls(const std::string& log) {
  return callsIn(log, R"(read\(0|write\(1|writev\(1)");
}

// Runs the program under strace on input that ends, with standard output on a file that holds
// fileLimit bytes. The limit is set by prlimit, traced, right before the
// program starts, since strace's own log must not be held to it; it is a soft limit, as
// ChildSetup says why. SIGXFSZ stays at its default, as a shell leaves it.
RunResult runTraced(const std::string& input, const TemporaryFile& log, std::size_t fileLimit,
                    const TemporaryFile& output) {
  ChildSetup setup;
  setup.wrapper = {QUORVANE_STRACE,
                   "-f",
                   "-qq",
                   "-e",
                   "trace=read,write,writev",
                   "-o",
                   log.path(),
                   QUORVANE_PRLIMIT,
                   "--fsize=" + std::to_string(fileLimit) + ":unlimited",
                   "--"};
  setup.outputFd = output.fd();
  return runWithInput(QUORVANE_PROGRAM, input, 20s, setup);
}

// The calls as "read=6 write=94 ...", the first 40 of them.
std::string describe(const std::vector<Call>& calls) {
  constexpr std::size_t kMostShown = 40;
  std::string text;
  for (std::size_t i = 0; i < calls.size() && i < kMostShown; ++i) {
    text += calls[i].name + "=" + std::to_string(calls[i].result) + " ";
  }
  if (calls.size() > kMostShown) {
    text += "... (" + std::to_string(calls.size()) + " calls)";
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
  const RunResult run = runTraced(c.input, log, c.fileLimit, output);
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

// The reads of standard input among calls.
std::vector<Call> readsOf(const std::vector<Call>& calls) {
  std::vector<Call> reads;
  for (const Call& call : calls) {
    if (call.name == "read") {
      reads.push_back(call);
    }
  }
  return reads;
}

// True when some read came after a read that found the end of input.
bool readOnAfterTheEnd(const std::vector<Call>& reads) {
  for (std::size_t i = 0; i + 1 < reads.size(); ++i) {
    if (reads[i].result == 0) {
      return true;
    }
  }
  return false;
}

// Once a read has found the end of input, the program reads no more: at a terminal, one Ctrl-D
// ends it, wherever it was in the dialogue. The log is judged while the program runs, so that one
// that reads on is caught by its second read, not by the deadline, which is only a net.
TEST_P(EndOfInputTest, IsReadOnce) {
  const TemporaryFile log;
  ChildSetup setup;
  setup.wrapper = {QUORVANE_STRACE, "-f", "-qq", "-e", "trace=read", "-o", log.path()};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  ChildProcess child(QUORVANE_PROGRAM, setup);
  child.write(GetParam().input, deadline);
  child.closeInput();
  bool exited = false;
  std::vector<Call> reads;
  do {
    exited = child.waitForExit(std::min(deadline, std::chrono::steady_clock::now() + 20ms));
    reads = readsOf(standardStreamCalls(log.path()));
  } while (!exited && !readOnAfterTheEnd(reads) && std::chrono::steady_clock::now() < deadline);
  ASSERT_FALSE(reads.empty());
  EXPECT_FALSE(readOnAfterTheEnd(reads)) << "read on after the end: " << describe(reads);
  EXPECT_EQ(reads.back().result, 0) << describe(reads);
  ASSERT_TRUE(exited) << child.unfinished();
  EXPECT_EQ(child.status(), 0) << child.err();
}

INSTANTIATE_TEST_SUITE_P(
    Anywhere, EndOfInputTest,
    ::testing::Values(EndCase{"BeforeTheCount", ""}, EndCase{"AfterTheCount", "3\n"},
                      EndCase{"BetweenTheIds", "3\n0"}, EndCase{"InsideABadLine", "3\n0 1\nx"},
                      EndCase{"AfterARetryPrompt", "3\n0 1\nx\n"},
                      EndCase{"AfterABadCount", "abc\n"}, EndCase{"AfterAPair", "3\n0 1\n"}),
    CaseName());

// On a non-blocking standard error with room for only a few bytes, the failure line is not cut
// to what fits: the program waits for room, as on standard output, and then the whole line goes
// in one write, so that nothing else appending to the same place can come between its pieces.
TEST(FailureLineTest, ArrivesWholeInOneWriteOnANonBlockingStandardError) {
  constexpr int kPipeSize = 4096;
  constexpr std::size_t kRoom = 10;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0 || ::fcntl(ends[1], F_SETPIPE_SZ, kPipeSize) != kPipeSize) {
    std::abort();
  }
  const std::string filler(kPipeSize - kRoom, '.');
  if (::write(ends[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size()) ||
      ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK) != 0) {
    std::abort();
  }
  const int devFull = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(devFull, 0);
  const TemporaryFile log;
  ChildSetup setup;
  setup.wrapper = {QUORVANE_STRACE, "-f", "-qq", "-e", "trace=write", "-o", log.path()};
  setup.outputFd = devFull;
  setup.errorFd = ends[1];
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  ChildProcess child(QUORVANE_PROGRAM, setup);
  ::close(ends[1]);
  ::close(devFull);
  child.closeInput();

  // Room is made only once the log shows the program met the full descriptor: its first write
  // there, which can only be refused.
  while (callsIn(log.path(), R"(write\(2)").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  std::string arrived(kPipeSize, '\0');
  ASSERT_EQ(::read(ends[0], arrived.data(), arrived.size()), static_cast<ssize_t>(filler.size()));
  ASSERT_TRUE(child.waitForExit(deadline)) << child.unfinished();
  arrived.clear();
  char chunk[4096];
  for (ssize_t got; (got = ::read(ends[0], chunk, sizeof chunk)) > 0;) {
    arrived.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  const std::string line = transcript::writeFailed("No space left on device");
  EXPECT_EQ(arrived, line);
  EXPECT_EQ(child.status(), 1);
  const std::vector<Call> writes = callsIn(log.path(), R"(write\(2)");
  EXPECT_EQ(describe(writes), "write=-1 write=" + std::to_string(line.size()) + " ")
      << "each write on standard error, with what it returned";
}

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
