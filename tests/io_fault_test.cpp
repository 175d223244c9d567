// SPDX-License-Identifier: MIT
// The real program with standard input and output that misbehave the ways real descriptors do:
// non-blocking ends with a slow peer, a pipe that takes only part of a write, a file that fills
// up, a reader that goes away, input that cannot be read at all. Each row checks the exact bytes
// on standard output against the dialogue's own transcript, the text on standard error and the
// exit status; where a peer pauses, it also checks that the program waited without spinning.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "temporary_file.h"
#include "transcript.h"

namespace {

using namespace std::chrono_literals;
using Clock = ChildProcess::Clock;

using transcript::readFailed;
using transcript::writeFailed;

// A file past RLIMIT_FSIZE.
const std::string kFileFull = writeFailed("File too large");

struct Observed {
  std::string out;
  std::string err;
  int status = -1;
  double cpuSeconds = 0;
};

// A program that waits for a paused peer in poll(2) uses next to no CPU; one that spins uses all
// of the pause.
constexpr auto kPeerPause = 1s;
constexpr double kMostCpuSecondsWhilePaused = 0.25;

// Compares long outputs by their first difference, instead of printing megabytes.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) {
    return ::testing::AssertionSuccess();
  }
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) {
    ++at;
  }
  const auto around = [at](const std::string& text) {
    const std::size_t from = at < 40 ? 0 : at - 40;
    return text.substr(from, 80);
  };
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected; first "
         << "difference at byte " << at << "\n  actual:   ..." << around(actual)
         << "\n  expected: ..." << around(expected);
}

// What the program is to write for a session: its input, and the transcript of its output.
struct Session {
  std::string input;
  std::string output;
};

using Pairs = std::vector<std::pair<int, int>>;

Session acceptedSession(int vertexCount, const Pairs& pairs) {
  std::string input = std::to_string(vertexCount) + "\n";
  for (const auto& [a, b] : pairs) {
    input += std::to_string(a) + " " + std::to_string(b) + "\n";
  }
  return {input, transcript::acceptedSession(vertexCount, pairs)};
}

// A path over 400 vertices, 100 edges long: its listings come to about 340 KB, more than five
// pipes' worth.
Session longPathSession() {
  Pairs pairs;
  for (int v = 0; v < 100; ++v) {
    pairs.emplace_back(v, v + 1);
  }
  return acceptedSession(400, pairs);
}

// Vertex 0 joined to every other vertex of 1000: its last listing line runs to about 4.9 KB.
Session sessionWithALongLine() {
  Pairs pairs;
  for (int v = 1; v < 1000; ++v) {
    pairs.emplace_back(0, v);
  }
  return acceptedSession(1000, pairs);
}

// An edge, a retry, a second edge and a self-loop.
Session shortSession() {
  using transcript::edgePrompt;
  using transcript::listing;
  const std::string once = listing({{1}, {0}, {}});
  const std::string twice = listing({{1}, {0, 2}, {1}});
  return {"3\n0 1\nabc\n1 2\n2 2\n", transcript::countPrompt() + transcript::note(3) +
                                         edgePrompt(3) + once + edgePrompt(3) + transcript::kRetry +
                                         twice + edgePrompt(3) +
                                         "AddEdge: edge 2, 2is a self-referencing loop. Abort.\n" +
                                         twice + edgePrompt(3) + "\n"};
}

// What a session must end with: its whole output, nothing on standard error, status 0.
Observed completed(const Session& session) { return {session.output, "", 0}; }

// Waits for the child to exit and takes what it left.
Observed reap(ChildProcess& child, ChildProcess::Clock::time_point deadline) {
  EXPECT_TRUE(child.waitForExit(deadline)) << child.unfinished();
  return {child.out(), child.err(), child.status(), child.cpuSeconds()};
}

// Reads output in bursts with a pause after each, so that the program keeps finding its output
// pipe full, and once, halfway through, stops reading for a long pause.
Observed readSlowly(const Session& session, ChildSetup setup, std::chrono::milliseconds pause,
                    bool pauseLongOnce) {
  setup.nonBlockingOutput = true;
  const auto deadline = Clock::now() + 30s;
  ChildProcess child(QUORVANE_PROGRAM, setup);
  EXPECT_TRUE(child.write(session.input, deadline));
  child.closeInput();
  std::size_t seen = 0;
  bool paused = !pauseLongOnce;
  while (child.waitForOutput(seen + 1, deadline)) {
    seen = child.out().size();
    if (!paused && seen > session.output.size() / 2) {
      std::this_thread::sleep_for(kPeerPause);
      paused = true;
    }
    std::this_thread::sleep_for(pause);
  }
  return reap(child, deadline);
}

// Writes input a few bytes at a time with pauses between, and once a long pause, so that the
// program keeps finding its input pipe empty.
Observed writeSlowly(const Session& session) {
  ChildSetup setup;
  setup.nonBlockingInput = true;
  const auto deadline = Clock::now() + 30s;
  ChildProcess child(QUORVANE_PROGRAM, setup);
  const std::string& input = session.input;
  for (std::size_t at = 0; at < input.size(); at += 3) {
    EXPECT_TRUE(child.write(input.substr(at, 3), deadline));
    std::this_thread::sleep_for(at == 9 ? kPeerPause : 5ms);
  }
  child.closeInput();
  return reap(child, deadline);
}

// Runs the program on input with standard output on outputFd (already set up in setup). The
// input is closed after it is written unless keepInputOpen, in which case the program must
// stop on its own within kMostTimeToStop (child_process.h), even with its input still open.
Observed runOnOutput(const std::string& input, bool keepInputOpen, const ChildSetup& setup) {
  const auto deadline = Clock::now() + (keepInputOpen ? kMostTimeToStop : 30s);
  ChildProcess child(QUORVANE_PROGRAM, setup);
  if (setup.input == ChildSetup::Input::Pipe) {
    // A program whose output fails before it reads stops without reading: its input may be
    // refused, and what it left is what counts.
    child.write(input, deadline);
  }
  if (!keepInputOpen) {
    child.closeInput();
  }
  if (!child.waitForExit(deadline)) {
    if (keepInputOpen) {
      ADD_FAILURE() << "still running " << std::chrono::seconds(kMostTimeToStop).count()
                    << " s after its output failed, with its input open: waiting for more input";
    } else {
      ADD_FAILURE() << child.unfinished();
    }
  }
  return {child.out(), child.err(), child.status(), child.cpuSeconds()};
}

// Sends standard output to a file that can grow to limit bytes and no further.
Observed writeToFullFile(const std::string& input, std::size_t limit, bool keepInputOpen = false,
                         ChildSetup setup = {}) {
  const TemporaryFile file;
  setup.outputFd = file.fd();
  setup.fileSizeLimit = static_cast<long long>(limit);
  Observed seen = runOnOutput(input, keepInputOpen, setup);
  seen.out = file.contents();
  return seen;
}

// Sends standard output to /dev/full, where every write fails with ENOSPC and nothing is kept.
Observed writeToDevFull(const std::string& input, bool keepInputOpen, ChildSetup setup = {}) {
  const int devFull = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  EXPECT_GE(devFull, 0);
  setup.outputFd = devFull;
  Observed seen = runOnOutput(input, keepInputOpen, setup);
  ::close(devFull);
  seen.out = "";
  return seen;
}

// What the program leaves when every write fails: nothing on standard output, the line on
// standard error, status 1.
Observed devFullFailure() { return {"", writeFailed("No space left on device"), 1}; }

const std::string kConnectionReset = readFailed("Connection reset by peer");

// Runs the program on an input descriptor that cannot be read, opened by open().
Observed readUnreadable(const std::function<int()>& open, std::size_t outputLimit = 1 << 20) {
  ChildSetup setup;
  const int fd = open();
  if (fd < 0) {
    setup.input = ChildSetup::Input::Closed;
  } else {
    setup.input = ChildSetup::Input::Descriptor;
    setup.inputFd = fd;
  }
  Observed seen = writeToFullFile("", outputLimit, false, setup);
  if (fd >= 0) {
    ::close(fd);
  }
  return seen;
}

// What the program writes when the read of the count fails: it stops there, once the count
// prompt's line is ended.
const std::string kCountUnread = transcript::countPrompt() + "\n";

struct IoFaultCase {
  const char* name;
  std::function<Observed()> run;
  std::function<Observed()> expected;
  bool peerPauses = false; // the program must wait out a long pause without spinning
};

void PrintTo(const IoFaultCase& c, std::ostream* os) { *os << c.name; }

class IoFaultTest : public ::testing::TestWithParam<IoFaultCase> {};

TEST_P(IoFaultTest, LosesNothingAndReportsWhatFailed) {
  const Observed expected = GetParam().expected();
  const Observed actual = GetParam().run();
  EXPECT_TRUE(sameBytes(actual.out, expected.out));
  EXPECT_EQ(actual.err, expected.err);
  EXPECT_EQ(actual.status, expected.status);
  if (GetParam().peerPauses) {
    EXPECT_LT(actual.cpuSeconds, kMostCpuSecondsWhilePaused) << "the program spun while waiting";
  }
}

// The size at which a file fills up for the short session: limit bytes, or, when limit is
// negative, that many bytes short of the whole output.
std::size_t shortSessionLimit(long long limit) {
  if (limit >= 0) {
    return static_cast<std::size_t>(limit);
  }
  return static_cast<std::size_t>(static_cast<long long>(shortSession().output.size()) + limit);
}

// The short session's output cut as a file that fills up after limit bytes must hold it.
Observed cutShortSession(long long limit) {
  const std::string whole = shortSession().output;
  const std::size_t kept = shortSessionLimit(limit);
  EXPECT_LT(kept, whole.size());
  return {whole.substr(0, kept), kFileFull, 1};
}

IoFaultCase fullFileCase(const char* name, long long limit, bool keepInputOpen = false) {
  return {name,
          [limit, keepInputOpen] {
            return writeToFullFile(shortSession().input, shortSessionLimit(limit), keepInputOpen);
          },
          [limit] { return cutShortSession(limit); }};
}

// Where the file fills up inside the listing of pass `pass` (from 1) of the short session.
long long insideListingOfPass(int pass) {
  const std::string& output = shortSession().output;
  std::size_t at = 0;
  for (int seen = 0; seen < pass; ++seen) {
    at = output.find("Adjacencies", at + 1);
  }
  return static_cast<long long>(at) + 20;
}

// A count too large to allocate: under an address-space limit the arrays cannot be had. A
// sanitizer needs far more address space than any such limit leaves; its allocator refuses
// this count by itself (see the sanitizer options in CMakeLists.txt).
ChildSetup tooLargeToAllocate() {
  ChildSetup setup;
  if (std::getenv("QUORVANE_SANITIZED") == nullptr) {
    setup.addressSpaceLimit = 256LL << 20;
  }
  return setup;
}

const std::string kCountTooLarge = "2147483647\n";

// A refused count's run, less the one warning a sanitizer prints for the allocation it refused.
Observed refusedCount(bool keepInputOpen) {
  Observed seen = writeToDevFull(kCountTooLarge, keepInputOpen, tooLargeToAllocate());
  const std::string warning = "WARNING: AddressSanitizer failed to allocate ";
  const std::size_t at = seen.err.find(warning);
  if (at != std::string::npos) {
    const std::size_t lineStart = seen.err.rfind('\n', at);
    const std::size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
    seen.err.erase(from, seen.err.find('\n', at) + 1 - from);
  }
  return seen;
}

// The bytes before the first edge prompt, for a count of 3.
const auto kStartup =
    static_cast<long long>(transcript::countPrompt().size() + transcript::note(3).size());

// What comes before the line that refuses a count of -3.
const std::string kBeforeTheRefusal = transcript::countPrompt() + transcript::note(-3);

IoFaultCase devFullCase(const char* name, const char* input, bool keepInputOpen) {
  return {name, [input, keepInputOpen] { return writeToDevFull(input, keepInputOpen); },
          devFullFailure};
}

IoFaultCase refusedCountCase(const char* name, bool keepInputOpen) {
  return {name, [keepInputOpen] { return refusedCount(keepInputOpen); }, devFullFailure};
}

// Input from the descriptor that open() gives (-1: closed), output to a file that holds
// outputLimit bytes.
IoFaultCase unreadableCase(const char* name, const std::function<int()>& open,
                           const Observed& expected, std::size_t outputLimit = 1 << 20) {
  return {name, [open, outputLimit] { return readUnreadable(open, outputLimit); },
          [expected] { return expected; }};
}

// The rows are made by a few factories, each with one lambda, rather than a lambda of their own
// each: clang's static analyzer takes seconds over every lambda that runs the program.
std::vector<IoFaultCase> ioFaultCases() {
  return {IoFaultCase{"NonBlockingOutputWithASlowReader",
                      [] { return readSlowly(longPathSession(), {}, 20ms, true); },
                      [] { return completed(longPathSession()); }, true},
          IoFaultCase{"PartialWritesToASmallNonBlockingPipe",
                      [] {
                        ChildSetup setup;
                        setup.outputPipeSize = 4096;
                        // Any line over the pipe's size is taken in parts, however fast the reader.
                        return readSlowly(sessionWithALongLine(), setup, 0ms, false);
                      },
                      [] { return completed(sessionWithALongLine()); }},
          IoFaultCase{"NonBlockingInputWithASlowWriter", [] { return writeSlowly(shortSession()); },
                      [] { return completed(shortSession()); }, true},
          fullFileCase("FileFullAtTheFirstByte", 0), fullFileCase("FileFullInTheBanner", 5),
          fullFileCase("FileFullRightAfterTheNote", kStartup),
          fullFileCase("FileFullOneByteShortOfTheEnd", -1),
          // Inside each pass's listing: with input at its end, and with input still open, which
          // the program must not wait on once its output has failed.
          fullFileCase("FileFullInPass1", insideListingOfPass(1)),
          fullFileCase("FileFullInPass1WhileInputStaysOpen", insideListingOfPass(1), true),
          fullFileCase("FileFullInPass2", insideListingOfPass(2)),
          fullFileCase("FileFullInPass2WhileInputStaysOpen", insideListingOfPass(2), true),
          fullFileCase("FileFullInPass3", insideListingOfPass(3)),
          fullFileCase("FileFullInPass3WhileInputStaysOpen", insideListingOfPass(3), true),
          // Every write failing: with a refused count, and with an accepted one.
          devFullCase("DevFullAfterANegativeCount", "-3\n", false),
          devFullCase("DevFullAfterANegativeCountWhileInputStaysOpen", "-3\n", true),
          refusedCountCase("DevFullAfterACountTooLargeToAllocate", false),
          refusedCountCase("DevFullAfterACountTooLargeToAllocateWhileInputStaysOpen", true),
          devFullCase("DevFullAfterTheNote", "3\n", false),
          devFullCase("DevFullAfterTheNoteWhileInputStaysOpen", "3\n", true),
          unreadableCase("InputIsADirectory", [] { return ::open("/", O_RDONLY); },
                         {kCountUnread, readFailed("Is a directory"), 1}),
          unreadableCase("InputIsClosed", [] { return -1; },
                         {kCountUnread, readFailed("Bad file descriptor"), 1}),
          unreadableCase("InputIsOpenOnlyForWriting", [] { return ::open("/dev/null", O_WRONLY); },
                         {kCountUnread, readFailed("Bad file descriptor"), 1}),
          // A number that a read error cut short may have had more digits: the program stops at
          // the read, without using it.
          unreadableCase("ReadErrorCutsTheCountShort", [] { return socketFailingAfter("3"); },
                         {kCountUnread, kConnectionReset, 1}),
          unreadableCase(
              "ReadErrorCutsTheSecondIdShort", [] { return socketFailingAfter("3\n0 1"); },
              {transcript::countPrompt() + transcript::note(3) + transcript::edgePrompt(3) + "\n",
               kConnectionReset, 1}),
          unreadableCase("ReadErrorAfterADelimiterKeepsTheNumber",
                         [] { return socketFailingAfter("3\n0 1\n"); },
                         {transcript::acceptedSession(3, {{0, 1}}), kConnectionReset, 1}),
          // Both failed; the read is reported, since it failed first.
          unreadableCase(
              "InputUnreadableAndOutputFullAtTheLastLineEnd", [] { return ::open("/", O_RDONLY); },
              {transcript::countPrompt(), readFailed("Is a directory"), 1},
              transcript::countPrompt().size()),
          // The refusal of a count is the write that fails: the banner, the prompt and the note
          // fit, and the line that refuses -3 does not.
          IoFaultCase{"FileFullAtTheRefusalOfANegativeCount",
                      [] { return writeToFullFile("-3\n", kBeforeTheRefusal.size()); },
                      [] { return Observed{kBeforeTheRefusal, kFileFull, 1}; }}};
}

INSTANTIATE_TEST_SUITE_P(Faults, IoFaultTest, ::testing::ValuesIn(ioFaultCases()), CaseName());

struct VanishedReaderCase {
  const char* name;
  bool sigpipeIgnored;
  bool inputStaysOpen;
};

void PrintTo(const VanishedReaderCase& c, std::ostream* os) { *os << c.name; }

class VanishedReaderTest : public ::testing::TestWithParam<VanishedReaderCase> {};

// The reader takes the first 100 bytes of a session far larger than a pipe, then goes away. As
// for any filter, SIGPIPE ends the program, silently; with SIGPIPE ignored, the failed write is
// reported and the program stops at once, whether or not its input has ended. Either way the
// reader got a clean prefix of the output.
TEST_P(VanishedReaderTest, StopsTheProgramAndLeavesAPrefix) {
  const VanishedReaderCase& c = GetParam();
  const Session session = longPathSession();
  ChildSetup setup;
  if (c.sigpipeIgnored) {
    setup.ignoredSignals = {SIGPIPE};
  }
  const auto deadline = Clock::now() + 30s;
  ChildProcess child(QUORVANE_PROGRAM, setup);
  ASSERT_TRUE(child.write(session.input, deadline));
  if (!c.inputStaysOpen) {
    child.closeInput();
  }
  ASSERT_TRUE(child.waitForOutput(100, deadline));
  child.closeOutput();
  const Observed seen = reap(child, deadline);

  EXPECT_GE(seen.out.size(), std::size_t{100});
  EXPECT_LT(seen.out.size(), session.output.size());
  EXPECT_TRUE(sameBytes(seen.out, session.output.substr(0, seen.out.size())));
  if (c.sigpipeIgnored) {
    EXPECT_EQ(seen.err, writeFailed("Broken pipe"));
    EXPECT_EQ(seen.status, 1);
  } else {
    EXPECT_EQ(seen.err, "");
    EXPECT_EQ(seen.status, 128 + SIGPIPE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, VanishedReaderTest,
    ::testing::Values(VanishedReaderCase{"KilledBySigpipe", false, false},
                      VanishedReaderCase{"KilledBySigpipeWhileInputStaysOpen", false, true},
                      VanishedReaderCase{"SigpipeIgnored", true, false},
                      VanishedReaderCase{"SigpipeIgnoredWhileInputStaysOpen", true, true}),
    CaseName());

// More than a pipe's worth in each direction at once: a harness that blocks on either side
// would stall here until its deadline.
TEST(LargeSessionTest, FlowsBothWaysAtOnce) {
  std::string input = "3\n";
  std::string expected = transcript::countPrompt() + transcript::note(3);
  const std::string refusal =
      "AddEdge: edge 2147483647, -2147483648is out of bounds 0, 2. Abort.\n";
  for (int pass = 0; pass < 6000; ++pass) {
    input += "2147483647 -2147483648\n";
    expected += transcript::edgePrompt(3) + refusal + transcript::listing({{}, {}, {}});
  }
  expected += transcript::edgePrompt(3) + "\n";
  ASSERT_GT(input.size(), std::size_t{128} << 10);
  const RunResult run = runWithInput(QUORVANE_PROGRAM, input, 30s);
  ASSERT_TRUE(run.finished) << run.unfinished;
  const Observed seen{run.out, run.err, run.status};
  EXPECT_TRUE(sameBytes(seen.out, expected));
  EXPECT_EQ(seen.err, "");
  EXPECT_EQ(seen.status, 0);
}

} // namespace
