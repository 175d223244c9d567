// SPDX-License-Identifier: MIT
// The descriptor buffers against a scripted kernel: each write, read, recv or poll answers with
// the next entry of a script, so that interrupted, partial, refused and failed calls can all be
// staged, and every call the buffers make is logged in order. The descriptor is a pipe unless a
// row makes it a socket, whose records and shutdown the kernel then keeps.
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
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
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
std::vector<std::size_t> g_readSizes; // what each read or recv asked for

// The descriptor's socket type, or 0 for a pipe. A message socket's queued records, in order, and
// whether its peer has shut down its side: at once, before the first record is read, or only once
// the last has been.
int g_socketType = 0;
std::deque<std::string> g_records;
bool g_shutDownEarly = false;
bool peerShutDown() { return g_shutDownEarly || g_records.empty(); }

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
  case EMSGSIZE:
    return "EMSGSIZE";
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

// Takes the next record, as a message socket's recv does, or the end once the peer has shut down
// and none is left; with MSG_TRUNC it returns the record's whole length, however much fitted.
ssize_t scriptedRecv(int fd, void* data, std::size_t size, int flags) {
  g_readSizes.push_back(size);
  Answer answer{};
  if (!nextAnswer(flags == MSG_TRUNC ? "recv" : "recv(flags " + std::to_string(flags) + ")", fd,
                  &answer)) {
    return -1;
  }
  if (g_records.empty()) {
    logResult(0);
    return 0;
  }
  const std::string record = g_records.front();
  g_records.pop_front();
  g_callsWithoutProgress = 0;
  record.copy(static_cast<char*>(data), std::min(size, record.size()));
  const std::size_t result =
      (flags & MSG_TRUNC) != 0 ? record.size() : std::min(size, record.size());
  logResult(result);
  return static_cast<ssize_t>(result);
}

// A poll for POLLRDHUP reports the peer's shutdown; any other finds the descriptor ready.
int scriptedPoll(pollfd* fds, nfds_t count, int timeoutMs) {
  std::string call = "poll(";
  const short events = fds[0].events;
  call += events == POLLOUT ? "OUT" : events == POLLIN ? "IN" : events == POLLRDHUP ? "RDHUP" : "?";
  if (count != 1 || timeoutMs != -1) {
    call += ", count " + std::to_string(count) + ", timeout " + std::to_string(timeoutMs);
  }
  Answer answer{};
  if (!nextAnswer(call + ")", fds[0].fd, &answer)) {
    return -1;
  }
  fds[0].revents = events;
  if (events == POLLRDHUP && !peerShutDown()) {
    fds[0].revents = 0;
  }
  logResult(fds[0].revents != 0 ? 1 : 0);
  return fds[0].revents != 0 ? 1 : 0;
}

int scriptedGetsockopt(int fd, int level, int name, void* value, socklen_t* size) {
  std::string call = "getsockopt";
  if (fd != kFd || level != SOL_SOCKET || name != SO_TYPE || *size != sizeof(int)) {
    call += "(unexpected)";
  }
  if (g_socketType == 0) {
    g_log += call + "=ENOTSOCK ";
    errno = ENOTSOCK;
    return -1;
  }
  *static_cast<int*>(value) = g_socketType;
  g_log += call + (g_socketType == SOCK_SEQPACKET ? "=SEQPACKET "
                   : g_socketType == SOCK_DGRAM   ? "=DGRAM "
                                                  : "=STREAM ");
  return 0;
}

// FIONREAD: the bytes of every queued record, as for a stream or a sequenced-packet socket.
int scriptedIoctl(int fd, unsigned long request, int* value) {
  Answer answer{};
  if (!nextAnswer(request == FIONREAD ? "ioctl(FIONREAD)" : "ioctl(?)", fd, &answer)) {
    return -1;
  }
  std::size_t queued = 0;
  for (const std::string& record : g_records) {
    queued += record.size();
  }
  *value = static_cast<int>(queued);
  logResult(queued);
  return 0;
}

constexpr SystemCalls kScripted{scriptedWrite,      scriptedRead, scriptedPoll,
                                scriptedGetsockopt, scriptedRecv, scriptedIoctl};

std::vector<char> g_outputStorage(FdOutputBuffer::kCapacity);
std::vector<char> g_inputStorage(FdInputBuffer::kCapacity);

// What the buffers told their failure handler. The count is the handler's context, so that a
// context lost on the way fails every row that fails.
int g_failuresHeard = 0;
int g_errorHeard = 0;
void hearFailure(void* failuresHeard, int error) {
  ++*static_cast<int*>(failuresHeard);
  g_errorHeard = error;
}
const FailureHandler kHearFailure{hearFailure, &g_failuresHeard};

void resetKernel(const std::vector<Answer>& script) {
  g_failuresHeard = 0;
  g_errorHeard = 0;
  g_script.assign(script.begin(), script.end());
  g_written.clear();
  g_log.clear();
  g_readSizes.clear();
  g_callsWithoutProgress = 0;
  g_socketType = 0;
  g_records.clear();
  g_shutDownEarly = false;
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
                          kHearFailure);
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
        // Nor does an EAGAIN left behind: a write that took nothing is not one that would block.
        WriteCase{"ZeroTakenAfterAStaleEagainIsStillEIO",
                  {takes(4), takesNothingAfter(EAGAIN)},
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
    FdOutputBuffer buffer(kFd, storage, sizeof storage, kScripted, kHearFailure);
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
  FdOutputBuffer buffer(kFd, storage, sizeof storage, kScripted, kHearFailure);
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
                        kHearFailure);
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

// The numbers the stream yields before it stops.
std::vector<int> numbersIn(std::istream& in) {
  std::vector<int> numbers;
  for (int number = 0; in >> number;) {
    numbers.push_back(number);
  }
  return numbers;
}

// Every read or recv asks for the whole buffer, so that a large input takes few calls.
void expectEveryReadAskedForTheWholeBuffer() {
  for (const std::size_t asked : g_readSizes) {
    EXPECT_EQ(asked, FdInputBuffer::kCapacity);
  }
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
  FdInputBuffer buffer(kFd, g_inputStorage.data(), g_inputStorage.size(), kScripted, kHearFailure);
  std::istream in(&buffer);

  EXPECT_EQ(numbersIn(in), c.numbers);
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(buffer.failed(), c.readFails);
  EXPECT_EQ(errorName(buffer.error()), errorName(c.error));
  EXPECT_EQ(g_failuresHeard, c.readFails ? 1 : 0);
  EXPECT_EQ(errorName(g_errorHeard), errorName(c.error));
  // A pipe is asked once, as the buffer is made, whether it is a message socket.
  EXPECT_EQ(g_log, "getsockopt=ENOTSOCK " + c.calls);
  expectEveryReadAskedForTheWholeBuffer();

  g_log.clear();
  in.clear();
  int number = 0;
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

// A message socket on standard input, as a socket activator hands it over: each recv takes one
// record whole or reports that it could not. A record the buffer cannot hold is never cut short
// in silence, an empty record never ends input, and the end comes only once the peer has shut
// down with nothing left queued.
struct MessageCase {
  const char* name;
  int socketType;
  std::vector<std::string> records;
  bool shutDownEarly; // the peer shut down before the first read, with every record queued
  std::vector<Answer> script;
  std::string calls;        // what reading to the end must do, after the getsockopt
  std::vector<int> numbers; // what the stream yields before it stops
  int error = 0;            // the read's failure, or 0 for the end of input
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class MessageInputTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageInputTest, TakesEachRecordWholeOrFails) {
  const Watchdog watchdog;
  const MessageCase& c = GetParam();
  resetKernel(c.script);
  g_socketType = c.socketType;
  g_records.assign(c.records.begin(), c.records.end());
  g_shutDownEarly = c.shutDownEarly;
  g_toRead = "12 34\n"; // what a read, which only a stream socket is given, finds
  FdInputBuffer buffer(kFd, g_inputStorage.data(), g_inputStorage.size(), kScripted, kHearFailure);
  std::istream in(&buffer);

  EXPECT_EQ(numbersIn(in), c.numbers);
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(errorName(buffer.error()), errorName(c.error));
  EXPECT_EQ(g_failuresHeard, c.error != 0 ? 1 : 0);
  EXPECT_EQ(g_log, c.calls);
  expectEveryReadAskedForTheWholeBuffer();
}

const std::string kWholeBuffer = "12 34" + std::string(FdInputBuffer::kCapacity - 5, ' ');
const std::string kLongerThanTheBuffer = kWholeBuffer + "5";

INSTANTIATE_TEST_SUITE_P(
    Records, MessageInputTest,
    ::testing::Values(
        MessageCase{"RecordsAreTakenOneEach",
                    SOCK_SEQPACKET,
                    {"12 ", "34\n"},
                    false,
                    {},
                    "getsockopt=SEQPACKET recv=3 recv=3 recv=0 poll(RDHUP, count 1, timeout 0)=1 "
                    "ioctl(FIONREAD)=0 ",
                    {12, 34}},
        MessageCase{"RecordThatFillsTheBufferIsTaken",
                    SOCK_SEQPACKET,
                    {kWholeBuffer},
                    true,
                    {},
                    "getsockopt=SEQPACKET recv=" + std::to_string(kWholeBuffer.size()) +
                        " recv=0 poll(RDHUP, count 1, timeout 0)=1 ioctl(FIONREAD)=0 ",
                    {12, 34}},
        // None of the long record is taken: its start alone would be a different number.
        MessageCase{
            "RecordLongerThanTheBufferFails",
            SOCK_SEQPACKET,
            {"12 ", kLongerThanTheBuffer, "7\n"},
            true,
            {},
            "getsockopt=SEQPACKET recv=3 recv=" + std::to_string(kLongerThanTheBuffer.size()) + " ",
            {12},
            EMSGSIZE},
        // The peer is still there, so the read of nothing was an empty record.
        MessageCase{"EmptyRecordWhileThePeerIsThereIsPassedOver",
                    SOCK_SEQPACKET,
                    {"12 ", "", "34\n"},
                    false,
                    {},
                    "getsockopt=SEQPACKET recv=3 recv=0 poll(RDHUP, count 1, timeout 0)=0 recv=3 "
                    "recv=0 poll(RDHUP, count 1, timeout 0)=1 ioctl(FIONREAD)=0 ",
                    {12, 34}},
        // The peer has shut down, but records with bytes are still queued behind the empty one.
        MessageCase{"EmptyRecordAfterTheShutdownIsPassedOver",
                    SOCK_SEQPACKET,
                    {"12 ", "", "34\n"},
                    true,
                    {},
                    "getsockopt=SEQPACKET recv=3 recv=0 poll(RDHUP, count 1, timeout 0)=1 "
                    "ioctl(FIONREAD)=3 recv=3 recv=0 poll(RDHUP, count 1, timeout 0)=1 "
                    "ioctl(FIONREAD)=0 ",
                    {12, 34}},
        MessageCase{
            "DatagramsAreTakenTheSameWay",
            SOCK_DGRAM,
            {"12 ", "", "34\n", kLongerThanTheBuffer},
            false,
            {},
            "getsockopt=DGRAM recv=3 recv=0 poll(RDHUP, count 1, timeout 0)=0 recv=3 recv=" +
                std::to_string(kLongerThanTheBuffer.size()) + " ",
            {12, 34},
            EMSGSIZE},
        MessageCase{"WouldBlockWaitsForARecord",
                    SOCK_SEQPACKET,
                    {"12 34\n"},
                    true,
                    {fails(EINTR), fails(EAGAIN), kReady},
                    "getsockopt=SEQPACKET recv=EINTR recv=EAGAIN poll(IN)=1 recv=6 recv=0 "
                    "poll(RDHUP, count 1, timeout 0)=1 ioctl(FIONREAD)=0 ",
                    {12, 34}},
        MessageCase{"FailedLookForTheShutdownIsFinal",
                    SOCK_SEQPACKET,
                    {"12 ", "", "34\n"},
                    false,
                    {takes(100), takes(100), fails(ENOMEM)},
                    "getsockopt=SEQPACKET recv=3 recv=0 poll(RDHUP, count 1, timeout 0)=ENOMEM ",
                    {12},
                    ENOMEM},
        MessageCase{"FailedCountOfQueuedBytesIsFinal",
                    SOCK_SEQPACKET,
                    {"12 ", "", "34\n"},
                    true,
                    {takes(100), takes(100), kReady, fails(EBADF)},
                    "getsockopt=SEQPACKET recv=3 recv=0 poll(RDHUP, count 1, timeout 0)=1 "
                    "ioctl(FIONREAD)=EBADF ",
                    {12},
                    EBADF},
        // A stream socket keeps no records: it is read as a pipe is.
        MessageCase{"StreamSocketIsReadAsBytes",
                    SOCK_STREAM,
                    {},
                    false,
                    {},
                    "getsockopt=STREAM read=6 read=0 ",
                    {12, 34}}),
    CaseName());

} // namespace
