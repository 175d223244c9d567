// The descriptor buffers against a scripted kernel: each write or read answers with the next
// entry of a script, so that interrupted, partial, refused and failed calls can all be staged.
#include "fd_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <fcntl.h>
#include <istream>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One answer of the scripted kernel: either take (or supply) at most `bytes`, or fail with
// `error`.
struct Answer {
  std::size_t bytes;
  int error;
};

Answer takes(std::size_t bytes) { return {bytes, 0}; }
Answer fails(int error) { return {0, error}; }

// The script and what the calls did; an empty script takes (or supplies) everything asked.
std::deque<Answer> g_script;
std::string g_written;
std::string g_toRead;
int g_calls = 0;

bool nextAnswer(Answer* answer) {
  ++g_calls;
  if (g_script.empty()) {
    *answer = takes(static_cast<std::size_t>(-1));
    return true;
  }
  *answer = g_script.front();
  g_script.pop_front();
  if (answer->error != 0) {
    errno = answer->error;
    return false;
  }
  return true;
}

ssize_t scriptedWrite(int, const void* data, std::size_t size) {
  Answer answer{};
  if (!nextAnswer(&answer)) {
    return -1;
  }
  const std::size_t taken = std::min(size, answer.bytes);
  g_written.append(static_cast<const char*>(data), taken);
  return static_cast<ssize_t>(taken);
}

ssize_t scriptedRead(int, void* data, std::size_t size) {
  Answer answer{};
  if (!nextAnswer(&answer)) {
    return -1;
  }
  const std::size_t given = std::min({size, answer.bytes, g_toRead.size()});
  g_toRead.copy(static_cast<char*>(data), given);
  g_toRead.erase(0, given);
  return static_cast<ssize_t>(given);
}

// Resets the scripted kernel, and holds a descriptor that poll always finds ready.
class ScriptedKernel : public ::testing::Test {
protected:
  ScriptedKernel() : readyFd(::open("/dev/null", O_RDWR)) {
    g_script.clear();
    g_written.clear();
    g_toRead.clear();
    g_calls = 0;
  }
  ~ScriptedKernel() override { ::close(readyFd); }

  int readyFd;
};

struct WriteCase {
  const char* name;
  std::vector<Answer> script; // answers to the writes of the first flush
  std::size_t delivered;      // bytes of the text that must reach the descriptor
  bool flushSucceeds;
  int calls; // write calls the first flush makes
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class OutputBufferTest : public ScriptedKernel, public ::testing::WithParamInterface<WriteCase> {};

// Flushes a line through the buffer under the script, then flushes a second line: after a failure
// the second must be dropped without another write, so what arrived stays a clean prefix. Lines
// go in both ways the program writes them: through a stream, and through putAndFlush.
TEST_P(OutputBufferTest, DeliversEachByteOnceOrFailsForGood) {
  const WriteCase& c = GetParam();
  const std::string text = "Enter 2 vertex IDs: ";
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "through putAndFlush" : "through a stream");
    g_script.assign(c.script.begin(), c.script.end());
    g_written.clear();
    g_calls = 0;
    FdOutputBuffer buffer(readyFd, scriptedWrite);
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
    EXPECT_EQ(g_written, text.substr(0, c.delivered));
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(buffer.failed(), !c.flushSucceeds);

    EXPECT_EQ(writeLine("more\n"), c.flushSucceeds);
    if (c.flushSucceeds) {
      EXPECT_EQ(g_written, text + "more\n");
    } else {
      EXPECT_EQ(g_written, text.substr(0, c.delivered));
      EXPECT_EQ(g_calls, c.calls) << "wrote again after a failure";
    }
  }
}

// What a stream left pending goes out first, in the same write as the line.
TEST_F(ScriptedKernel, PutAndFlushWritesAfterWhatIsPending) {
  FdOutputBuffer buffer(readyFd, scriptedWrite);
  std::ostream out(&buffer);
  out << "prompt: ";
  EXPECT_EQ(g_calls, 0);
  EXPECT_TRUE(buffer.putAndFlush("line\n", 5));
  EXPECT_EQ(g_written, "prompt: line\n");
  EXPECT_EQ(g_calls, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, OutputBufferTest,
    ::testing::Values(
        WriteCase{"AllAtOnce", {}, 20, true, 1},
        WriteCase{"InterruptedThenRetried", {fails(EINTR), fails(EINTR)}, 20, true, 3},
        WriteCase{"PartialWritesAreFinished", {takes(3), takes(1), takes(9)}, 20, true, 4},
        WriteCase{"WouldBlockWaitsAndGoesOn",
                  {takes(5), fails(EAGAIN), fails(EWOULDBLOCK), takes(5)},
                  20,
                  true,
                  5},
        WriteCase{"ZeroTakenIsAFailure", {takes(4), takes(0)}, 4, false, 2},
        WriteCase{"ErrorIsFinal", {takes(7), fails(EIO)}, 7, false, 2},
        WriteCase{"BrokenPipeIsFinal", {fails(EPIPE)}, 0, false, 1}),
    [](const ::testing::TestParamInfo<WriteCase>& param) { return std::string(param.param.name); });

// Output larger than the buffer goes out whole, a full buffer at a time, whether it arrives in
// one piece or one character at a time.
TEST_F(ScriptedKernel, OutputLargerThanTheBufferGoesOutInFullBuffers) {
  const std::size_t size = 2 * FdOutputBuffer::kCapacity + 100;
  std::string text(size, 'x');
  for (std::size_t i = 0; i < size; i += 7) {
    text[i] = static_cast<char>('a' + i % 26);
  }
  for (const bool byCharacter : {false, true}) {
    SCOPED_TRACE(byCharacter ? "one character at a time" : "in one piece");
    g_written.clear();
    g_calls = 0;
    FdOutputBuffer buffer(readyFd, scriptedWrite);
    std::ostream out(&buffer);
    if (byCharacter) {
      for (const char ch : text) {
        out.put(ch);
      }
    } else {
      out << text;
    }
    EXPECT_EQ(g_calls, 2);
    out << std::flush;
    EXPECT_EQ(g_calls, 3);
    EXPECT_TRUE(g_written == text) << g_written.size() << " bytes written of " << size;
  }
}

struct ReadCase {
  const char* name;
  std::vector<Answer> script;
  std::vector<int> numbers; // what the stream yields before it stops
  bool readFails;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class InputBufferTest : public ScriptedKernel, public ::testing::WithParamInterface<ReadCase> {};

// Reads "12 34\n" under the script. Whatever happens, the stream ends as at end of input; only
// failed() tells an error apart, and no read is tried after one.
TEST_P(InputBufferTest, YieldsWhatArrivedThenEnds) {
  const ReadCase& c = GetParam();
  g_toRead = "12 34\n";
  g_script.assign(c.script.begin(), c.script.end());
  FdInputBuffer buffer(readyFd, scriptedRead);
  std::istream in(&buffer);

  std::vector<int> numbers;
  int number = 0;
  while (in >> number) {
    numbers.push_back(number);
  }
  EXPECT_EQ(numbers, c.numbers);
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(buffer.failed(), c.readFails);

  const int callsSoFar = g_calls;
  in.clear();
  EXPECT_FALSE(in >> number);
  if (c.readFails) {
    EXPECT_EQ(g_calls, callsSoFar) << "read again after an error";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, InputBufferTest,
    ::testing::Values(
        ReadCase{"AllAtOnce", {}, {12, 34}, false},
        ReadCase{"InterruptedThenRetried", {fails(EINTR), takes(100), takes(0)}, {12, 34}, false},
        ReadCase{"WouldBlockWaitsAndGoesOn",
                 {fails(EAGAIN), takes(2), fails(EWOULDBLOCK), takes(100), takes(0)},
                 {12, 34},
                 false},
        ReadCase{"ByteByByte",
                 {takes(1), takes(1), takes(1), takes(1), takes(1), takes(1), takes(0)},
                 {12, 34},
                 false},
        // A number that the error cut short counts as read, as it would at end of input.
        ReadCase{"ErrorCutsANumberShort", {takes(4), fails(EIO)}, {12, 3}, true},
        ReadCase{"ErrorAtOnce", {fails(EBADF)}, {}, true}),
    [](const ::testing::TestParamInfo<ReadCase>& param) { return std::string(param.param.name); });

} // namespace
