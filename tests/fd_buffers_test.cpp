// SPDX-License-Identifier: MIT
// The descriptor buffers against a scripted kernel: each write, read or poll answers with the
// next entry of a script, so that interrupted, partial, refused and failed calls can all be
// staged, and every call the buffers make is logged in order.
#include "fd_buffers.h"

#include <gtest/gtest.h>

#include "case_name.h"
#include "watchdog.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int kFd = 7;

// One answer of the scripted kernel: take (or supply) at most `bytes`, or fail. A failure sets
// errno to `error`, which may be 0, as a faulty driver may leave it; so does a success whose
// `error` is not 0, as a stale errno from an earlier call would be. A poll that does not fail
// reports the descriptor ready.
struct Answer {
  std::size_t bytes;
  bool failed;
  int error;
};

Answer takes(std::size_t bytes) { return {bytes, false, 0}; }
Answer fails(int error) { return {0, true, error}; }
// Takes nothing, with errno still holding error from an earlier call.
Answer takesNothingAfter(int error) { return {0, false, error}; }
const Answer kReady = takes(0);

// The script, and what the calls did. An empty script takes (or supplies) everything asked and
// finds every descriptor ready.
std::deque<Answer> g_script;
std::string g_written;
std::string g_toRead;
std::string g_log;                    // each call with its answer, as "write(20)=5 poll(OUT)=1 "
std::vector<std::size_t> g_readSizes; // what each read asked for

// A buffer that loops fails its test at once rather than at ctest's deadline: the kernel keeps
// no more than this, and gives up after this many calls in a row that move no byte.
constexpr std::size_t kMostWritten = std::size_t{64} << 20;
constexpr int kMostCallsWithoutProgress = 1000;
int g_callsWithoutProgress = 0;

std::string errorName(int error) {
  switch (error) {
  case EAGAIN:
    return "EAGAIN";
  case EINTR:
    return "EINTR";
  case EIO:
    return "EIO";
  case EPIPE:
    return "EPIPE";
  case EBADF:
    return "EBADF";
  case ENOMEM:
    return "ENOMEM";
  case 0:
    return "none";
  default:
    return "errno " + std::to_string(error);
  }
}

// Takes the next answer and logs the call; false, with errno set, when the answer is a failure.
// A call after too many that moved nothing fails the test, and the call, with EIO.
bool nextAnswer(const std::string& call, int fd, Answer* answer) {
  if (++g_callsWithoutProgress > kMostCallsWithoutProgress) {
    ADD_FAILURE() << "no progress: " << kMostCallsWithoutProgress
                  << " calls in a row moved no byte; the last was " << call;
    errno = EIO;
    return false;
  }
  g_log += call;
  if (fd != kFd) {
    g_log += "[on fd " + std::to_string(fd) + "]";
  }
  *answer = takes(static_cast<std::size_t>(-1));
  if (!g_script.empty()) {
    *answer = g_script.front();
    g_script.pop_front();
  }
  if (answer->failed || answer->error != 0) {
    errno = answer->error;
  }
  if (answer->failed) {
    g_log += "=" + errorName(answer->error) + " ";
    return false;
  }
  return true;
}

void logResult(std::size_t result) { g_log += "=" + std::to_string(result) + " "; }

ssize_t scriptedWrite(int fd, const void* data, std::size_t size) {
  Answer answer{};
  if (!nextAnswer("write(" + std::to_string(size) + ")", fd, &answer)) {
    return -1;
  }
  const std::size_t taken = std::min(size, answer.bytes);
  if (g_written.size() + taken > kMostWritten) {
    ADD_FAILURE() << "output cap reached: the buffer wrote more than " << (kMostWritten >> 20)
                  << " MiB";
    errno = EIO;
    return -1;
  }
  if (taken > 0) {
    g_callsWithoutProgress = 0;
  }
  g_written.append(static_cast<const char*>(data), taken);
  logResult(taken);
  return static_cast<ssize_t>(taken);
}

ssize_t scriptedRead(int fd, void* data, std::size_t size) {
  g_readSizes.push_back(size);
  Answer answer{};
  if (!nextAnswer("read", fd, &answer)) {
    return -1;
  }
  const std::size_t given = std::min({size, answer.bytes, g_toRead.size()});
  if (given > 0) {
    g_callsWithoutProgress = 0;
  }
  g_toRead.copy(static_cast<char*>(data), given);
  g_toRead.erase(0, given);
  logResult(given);
  return static_cast<ssize_t>(given);
}

int scriptedPoll(pollfd* fds, nfds_t count, int timeoutMs) {
  std::string call = "poll(";
  call += fds[0].events == POLLOUT ? "OUT" : fds[0].events == POLLIN ? "IN" : "?";
  if (count != 1 || timeoutMs != -1) {
    call += ", count " + std::to_string(count) + ", timeout " + std::to_string(timeoutMs);
  }
  Answer answer{};
  if (!nextAnswer(call + ")", fds[0].fd, &answer)) {
    return -1;
  }
  fds[0].revents = fds[0].events;
  logResult(1);
  return 1;
}

constexpr SystemCalls kScripted{scriptedWrite, scriptedRead, scriptedPoll};

std::vector<char> g_outputStorage(FdOutputBuffer::kCapacity);
std::vector<char> g_inputStorage(FdInputBuffer::kCapacity);

// What the buffers told their failure handler.
int g_failuresHeard = 0;
int g_errorHeard = 0;
void hearFailure(int error) {
  ++g_failuresHeard;
  g_errorHeard = error;
}

void resetKernel(const std::vector<Answer>& script) {
  g_failuresHeard = 0;
  g_errorHeard = 0;
  g_script.assign(script.begin(), script.end());
  g_written.clear();
  g_log.clear();
  g_readSizes.clear();
  g_callsWithoutProgress = 0;
}

struct WriteCase {
  const char* name;
  std::vector<Answer> script; // answers to the calls of the first flush
  std::string calls;          // what the first flush must do
  std::size_t delivered;      // bytes of the line that must reach the descriptor
  bool flushSucceeds;
  int error = 0; // what error() must then say
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class OutputBufferTest : public ::testing::TestWithParam<WriteCase> {};

// Flushes a 20-byte line through the buffer under the script, then flushes a second line: after a
// failure the second must be dropped without another call, so what arrived stays a clean prefix.
// Lines go in both ways the program writes them: through a stream, and through putAndFlush.
TEST_P(OutputBufferTest, DeliversEachByteOnceOrFailsForGood) {
  const Watchdog watchdog;
  const WriteCase& c = GetParam();
  const std::string text = "Enter 2 vertex IDs: ";
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "through putAndFlush" : "through a stream");
    resetKernel(c.script);
    FdOutputBuffer buffer(kFd, g_outputStorage.data(), g_outputStorage.size(), kScripted,
                          hearFailure);
    std::ostream out(&buffer);
    const auto writeLine = [&](const std::string& line) {
      if (direct) {
        return buffer.putAndFlush(line.data(), line.size());
      }
      out.clear();
      out << line << std::flush;
      return out.good();
    };

    EXPECT_EQ(writeLine(text), c.flushSucceeds);
    EXPECT_EQ(g_log, c.calls);
    EXPECT_EQ(g_written, text.substr(0, c.delivered));
    EXPECT_EQ(buffer.failed(), !c.flushSucceeds);
    EXPECT_EQ(errorName(buffer.error()), errorName(c.error));
    EXPECT_EQ(g_failuresHeard, c.flushSucceeds ? 0 : 1);
    EXPECT_EQ(errorName(g_errorHeard), errorName(c.error));

    g_log.clear();
    EXPECT_EQ(writeLine("more\n"), c.flushSucceeds);
    if (c.flushSucceeds) {
      EXPECT_EQ(g_written, text + "more\n");
    } else {
      EXPECT_EQ(g_written, text.substr(0, c.delivered));
      // A stream over a failed buffer must go bad at the write, not at some later flush.
      EXPECT_EQ(buffer.sputn("x", 1), 0) << "took a byte that can never be written";
      EXPECT_EQ(g_log, "") << "called the kernel again after a failure";
      EXPECT_EQ(g_failuresHeard, 1) << "the handler heard of one failure twice";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, OutputBufferTest,
    ::testing::Values(
        WriteCase{"AllAtOnce", {}, "write(20)=20 ", 20, true},
        WriteCase{"InterruptedThenRetried",
                  {fails(EINTR), fails(EINTR)},
                  "write(20)=EINTR write(20)=EINTR write(20)=20 ",
                  20,
                  true},
        WriteCase{"PartialWritesAreFinished",
                  {takes(3), takes(1), takes(9)},
                  "write(20)=3 write(17)=1 write(16)=9 write(7)=7 ",
                  20,
                  true},
        // Each refusal for want of room is waited out with exactly one poll for room to write.
        WriteCase{"WouldBlockWaitsForRoomThenGoesOn",
                  {takes(5), fails(EAGAIN), kReady, fails(EWOULDBLOCK), kReady, takes(5)},
                  "write(20)=5 write(15)=EAGAIN poll(OUT)=1 write(15)=EAGAIN poll(OUT)=1 "
                  "write(15)=5 write(10)=10 ",
                  20,
                  true},
        WriteCase{"InterruptedWaitIsRetried",
                  {fails(EAGAIN), fails(EINTR), kReady},
                  "write(20)=EAGAIN poll(OUT)=EINTR poll(OUT)=1 write(20)=20 ",
                  20,
                  true},
        WriteCase{"FailedWaitIsFinal",
                  {takes(2), fails(EAGAIN), fails(ENOMEM)},
                  "write(20)=2 write(18)=EAGAIN poll(OUT)=ENOMEM ",
                  2,
                  false,
                  ENOMEM},
        WriteCase{
            "ZeroTakenIsAFailure", {takes(4), takes(0)}, "write(20)=4 write(16)=0 ", 4, false, EIO},
        // The errno an earlier call left says nothing about a write that took nothing.
        WriteCase{"ZeroTakenAfterAStaleErrnoIsStillEIO",
                  {takes(4), takesNothingAfter(ENOSPC)},
                  "write(20)=4 write(16)=0 ",
                  4,
                  false,
                  EIO},
        WriteCase{"ErrorWithNoErrnoIsEIO",
                  {takes(4), fails(0)},
                  "write(20)=4 write(16)=none ",
                  4,
                  false,
                  EIO},
        WriteCase{"FailedWaitWithNoErrnoIsEIO",
                  {fails(EAGAIN), fails(0)},
                  "write(20)=EAGAIN poll(OUT)=none ",
                  0,
                  false,
                  EIO},
        WriteCase{
            "ErrorIsFinal", {takes(7), fails(EIO)}, "write(20)=7 write(13)=EIO ", 7, false, EIO},
        WriteCase{"BrokenPipeIsFinal", {fails(EPIPE)}, "write(20)=EPIPE ", 0, false, EPIPE}),
    CaseName());

// What a stream left pending goes out first, in the same write as the line.
TEST(OutputBufferTest, PutAndFlushWritesAfterWhatIsPending) {
  const Watchdog watchdog;
  resetKernel({});
  FdOutputBuffer buffer(kFd, g_outputStorage.data(), g_outputStorage.size(), kScripted);
  std::ostream out(&buffer);
  out << "prompt: ";
  EXPECT_EQ(g_log, "");
  EXPECT_TRUE(buffer.putAndFlush("line\n", 5));
  EXPECT_EQ(g_written, "prompt: line\n");
  EXPECT_EQ(g_log, "write(13)=13 ");
}

// Output larger than the buffer goes out whole, a full buffer at a time, whether it arrives in
// one piece or one character at a time.
TEST(OutputBufferTest, OutputLargerThanTheBufferGoesOutInFullBuffers) {
  const Watchdog watchdog;
  const std::size_t size = 2 * FdOutputBuffer::kCapacity + 100;
  std::string text(size, 'x');
  for (std::size_t i = 0; i < size; i += 7) {
    text[i] = static_cast<char>('a' + i % 26);
  }
  const std::string full = "write(" + std::to_string(FdOutputBuffer::kCapacity) +
                           ")=" + std::to_string(FdOutputBuffer::kCapacity) + " ";
  for (const bool byCharacter : {false, true}) {
    SCOPED_TRACE(byCharacter ? "one character at a time" : "in one piece");
    resetKernel({});
    FdOutputBuffer buffer(kFd, g_outputStorage.data(), g_outputStorage.size(), kScripted);
    std::ostream out(&buffer);
    if (byCharacter) {
      for (const char ch : text) {
        out.put(ch);
      }
    } else {
      out << text;
    }
    EXPECT_EQ(g_log, full + full);
    out << std::flush;
    EXPECT_EQ(g_log, full + full + "write(100)=100 ");
    EXPECT_TRUE(g_written == text) << g_written.size() << " bytes written of " << size;
  }
}

// A write that fails when the put area is full, reached one character at a time (overflow) or
// in one piece larger than the buffer (xsputn): the stream learns of it at once, the handler
// hears of it once, and nothing more reaches the kernel.
TEST(OutputBufferTest, FailureWhenThePutAreaIsFullIsFinal) {
  const Watchdog watchdog;
  for (const bool byCharacter : {false, true}) {
    SCOPED_TRACE(byCharacter ? "one character at a time" : "in one piece");
    resetKernel({fails(EPIPE)});
    char storage[8];
    FdOutputBuffer buffer(kFd, storage, sizeof storage, kScripted, hearFailure);
    std::ostream out(&buffer);
    const std::string text = "0123456789abcdef";
    if (byCharacter) {
      for (const char ch : text) {
        out.put(ch);
      }
    } else {
      out << text;
    }
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(g_log, "write(8)=EPIPE ");
    EXPECT_EQ(g_written, "");
    EXPECT_EQ(g_failuresHeard, 1);
    EXPECT_EQ(errorName(buffer.error()), "EPIPE");
    out.clear();
    out << text << std::flush;
    EXPECT_EQ(g_log, "write(8)=EPIPE ") << "called the kernel again after a failure";
  }
}

// A line put after pending bytes, with a write that fails as the buffer drains to make room for
// it: putAndFlush says so, and the handler hears of it once.
TEST(OutputBufferTest, FailureWhileMakingRoomForALineIsFinal) {
  const Watchdog watchdog;
  resetKernel({fails(EPIPE)});
  char storage[8];
  FdOutputBuffer buffer(kFd, storage, sizeof storage, kScripted, hearFailure);
  std::ostream out(&buffer);
  out << "abc";
  EXPECT_FALSE(buffer.putAndFlush("0123456789\n", 11));
  EXPECT_EQ(g_log, "write(8)=EPIPE ");
  EXPECT_EQ(g_failuresHeard, 1);
  EXPECT_EQ(errorName(buffer.error()), "EPIPE");
}

// Once output has failed, no entry takes a byte: each says so at once, and a stream over the
// buffer goes bad at that write, rather than hold bytes that can never be written. The put area
// that a failed flush left with room is the case that matters: sputc and put() write into it
// without asking the buffer.
struct FailedEntryCase {
  const char* name;
  bool (*takesNothing)(FdOutputBuffer& buffer); // true when the entry refused the byte
};

void PrintTo(const FailedEntryCase& c, std::ostream* os) { *os << c.name; }

class FailedOutputBufferTest : public ::testing::TestWithParam<FailedEntryCase> {};

TEST_P(FailedOutputBufferTest, TakesNothingThroughAnyEntry) {
  const Watchdog watchdog;
  resetKernel({fails(EPIPE)});
  FdOutputBuffer buffer(kFd, g_outputStorage.data(), g_outputStorage.size(), kScripted,
                        hearFailure);
  ASSERT_FALSE(buffer.putAndFlush("0\n", 2));
  EXPECT_TRUE(GetParam().takesNothing(buffer)) << "took a byte that can never be written";
  g_log.clear();
  std::ostream out(&buffer);
  out << std::flush;
  EXPECT_EQ(g_log, "") << "called the kernel again after a failure";
  EXPECT_EQ(g_failuresHeard, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FailedOutputBufferTest,
    ::testing::Values(
        FailedEntryCase{"Sputn", [](FdOutputBuffer& b) { return b.sputn("x", 1) == 0; }},
        FailedEntryCase{"Sputc",
                        [](FdOutputBuffer& b) {
                          return FdOutputBuffer::traits_type::eq_int_type(
                              b.sputc('x'), FdOutputBuffer::traits_type::eof());
                        }},
        FailedEntryCase{"StreamPut",
                        [](FdOutputBuffer& b) {
                          std::ostream out(&b);
                          out.put('x');
                          return out.bad();
                        }},
        FailedEntryCase{"StreamInsertsACharacter",
                        [](FdOutputBuffer& b) {
                          std::ostream out(&b);
                          out << 'x';
                          return out.bad();
                        }},
        FailedEntryCase{"StreamInsertsText",
                        [](FdOutputBuffer& b) {
                          std::ostream out(&b);
                          out << "xyz";
                          return out.bad();
                        }},
        FailedEntryCase{"PutAndFlush", [](FdOutputBuffer& b) { return !b.putAndFlush("x\n", 2); }},
        FailedEntryCase{"Pubsync", [](FdOutputBuffer& b) { return b.pubsync() == -1; }}),
    CaseName());

// overflow(eof), as a std::streambuf may be asked it: it writes what is pending and adds nothing.
TEST(OutputBufferTest, OverflowWithoutACharacterOnlyFlushes) {
  const Watchdog watchdog;
  struct Exposed : FdOutputBuffer {
    using FdOutputBuffer::FdOutputBuffer;
    using FdOutputBuffer::overflow;
  };
  resetKernel({});
  char storage[8];
  Exposed buffer(kFd, storage, sizeof storage, kScripted);
  std::ostream out(&buffer);
  out << "abc";
  EXPECT_FALSE(Exposed::traits_type::eq_int_type(buffer.overflow(Exposed::traits_type::eof()),
                                                 Exposed::traits_type::eof()));
  EXPECT_EQ(g_log, "write(3)=3 ");
  out << std::flush;
  EXPECT_EQ(g_written, "abc");
}

struct ReadCase {
  const char* name;
  std::vector<Answer> script;
  std::string calls;        // what reading to the end must do
  std::vector<int> numbers; // what the stream yields before it stops
  bool readFails;
  int error = 0; // what error() must then say
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class InputBufferTest : public ::testing::TestWithParam<ReadCase> {};

// Reads "12 34\n" under the script. Whatever happens, the stream ends as at end of input; only
// failed() tells a failure apart, and no call is made after one. Every read asks for the whole
// buffer, so that a large input takes few calls.
TEST_P(InputBufferTest, YieldsWhatArrivedThenEnds) {
  const Watchdog watchdog;
  const ReadCase& c = GetParam();
  resetKernel(c.script);
  g_toRead = "12 34\n";
  FdInputBuffer buffer(kFd, g_inputStorage.data(), g_inputStorage.size(), kScripted, hearFailure);
  std::istream in(&buffer);

  std::vector<int> numbers;
  int number = 0;
  while (in >> number) {
    numbers.push_back(number);
  }
  EXPECT_EQ(numbers, c.numbers);
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(buffer.failed(), c.readFails);
  EXPECT_EQ(errorName(buffer.error()), errorName(c.error));
  EXPECT_EQ(g_failuresHeard, c.readFails ? 1 : 0);
  EXPECT_EQ(errorName(g_errorHeard), errorName(c.error));
  EXPECT_EQ(g_log, c.calls);
  for (const std::size_t asked : g_readSizes) {
    EXPECT_EQ(asked, FdInputBuffer::kCapacity);
  }

  g_log.clear();
  in.clear();
  EXPECT_FALSE(in >> number);
  if (c.readFails) {
    EXPECT_EQ(g_log, "") << "called the kernel again after a failure";
    EXPECT_EQ(g_failuresHeard, 1) << "the handler heard of one failure twice";
  }
}

// With no handler, a failure is only recorded: the stream ends as at end of input.
TEST(InputBufferTest, FailureWithNoHandlerIsOnlyRecorded) {
  const Watchdog watchdog;
  resetKernel({fails(EBADF)});
  FdInputBuffer buffer(kFd, g_inputStorage.data(), g_inputStorage.size(), kScripted);
  std::istream in(&buffer);
  int number = 0;
  EXPECT_FALSE(in >> number);
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(errorName(buffer.error()), "EBADF");
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, InputBufferTest,
    ::testing::Values(
        ReadCase{"AllAtOnce", {}, "read=6 read=0 ", {12, 34}, false},
        ReadCase{"InterruptedThenRetried",
                 {fails(EINTR), takes(100), takes(0)},
                 "read=EINTR read=6 read=0 ",
                 {12, 34},
                 false},
        // Each refusal for want of data is waited out with exactly one poll for data to read.
        ReadCase{
            "WouldBlockWaitsForDataThenGoesOn",
            {fails(EAGAIN), kReady, takes(2), fails(EWOULDBLOCK), kReady, takes(100), takes(0)},
            "read=EAGAIN poll(IN)=1 read=2 read=EAGAIN poll(IN)=1 read=4 read=0 ",
            {12, 34},
            false},
        ReadCase{"InterruptedWaitIsRetried",
                 {fails(EAGAIN), fails(EINTR), kReady, takes(100), takes(0)},
                 "read=EAGAIN poll(IN)=EINTR poll(IN)=1 read=6 read=0 ",
                 {12, 34},
                 false},
        ReadCase{"ByteByByte",
                 {takes(1), takes(1), takes(1), takes(1), takes(1), takes(1), takes(0)},
                 "read=1 read=1 read=1 read=1 read=1 read=1 read=0 ",
                 {12, 34},
                 false},
        // A number that the failure cut short counts as read, as it would at end of input.
        ReadCase{"ErrorCutsANumberShort",
                 {takes(4), fails(EIO)},
                 "read=4 read=EIO ",
                 {12, 3},
                 true,
                 EIO},
        ReadCase{"FailedWaitIsFinal",
                 {takes(4), fails(EAGAIN), fails(ENOMEM)},
                 "read=4 read=EAGAIN poll(IN)=ENOMEM ",
                 {12, 3},
                 true,
                 ENOMEM},
        ReadCase{"ErrorAtOnce", {fails(EBADF)}, "read=EBADF ", {}, true, EBADF},
        ReadCase{
            "ErrorWithNoErrnoIsEIO", {takes(4), fails(0)}, "read=4 read=none ", {12, 3}, true, EIO},
        ReadCase{"FailedWaitWithNoErrnoIsEIO",
                 {fails(EAGAIN), fails(0)},
                 "read=EAGAIN poll(IN)=none ",
                 {},
                 true,
                 EIO}),
    CaseName());

} // namespace
