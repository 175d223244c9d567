// SPDX-License-Identifier: MIT
// The real program with standard input on a socket that keeps the bounds of its records, as a
// socket activator hands over a sequenced-packet or datagram connection: every record is taken
// whole, an empty one is passed over, and one longer than the program can take in one read is a
// failed read, never a record cut short in silence.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "transcript.h"

namespace {

using namespace std::chrono_literals;
using Clock = ChildProcess::Clock;

// When the peer shuts down its side: before the program starts, with every record queued; once
// the program has answered the last record; or never, as a datagram socket cannot.
enum class Shutdown : std::uint8_t { BeforeTheStart, AfterTheLastAnswer, Never };

struct MessageCase {
  const char* name;
  int type;
  std::vector<std::string> records;
  Shutdown shutdown;
  std::string out;
  std::string err;
  int status;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class MessageSocketTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessageSocketTest, TakesEveryRecordWholeOrSaysWhy) {
  const MessageCase& c = GetParam();
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, c.type | SOCK_CLOEXEC, 0, ends), 0);
  const int sendBuffer = 1 << 21;
  ASSERT_EQ(::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer), 0);
  for (const std::string& record : c.records) {
    ASSERT_EQ(::send(ends[0], record.data(), record.size(), 0),
              static_cast<ssize_t>(record.size()));
  }
  if (c.shutdown == Shutdown::BeforeTheStart) {
    ASSERT_EQ(::shutdown(ends[0], SHUT_WR), 0);
  }
  ChildSetup setup;
  setup.input = ChildSetup::Input::Descriptor;
  setup.inputFd = ends[1];
  const auto deadline = Clock::now() + 20s;
  ChildProcess child(QUORVANE_PROGRAM, setup);
  ::close(ends[1]);
  if (c.shutdown == Shutdown::AfterTheLastAnswer) {
    // All but the line end that the end of input brings: the program has read every record,
    // empty ones among them, while the peer was still there.
    ASSERT_TRUE(child.waitForOutput(c.out.size() - 1, deadline))
        << child.unfinished() << "; written so far: " << child.out();
    ASSERT_EQ(::shutdown(ends[0], SHUT_WR), 0);
  }
  ASSERT_TRUE(child.waitForExit(deadline)) << child.unfinished();
  ::close(ends[0]);
  EXPECT_EQ(child.out(), c.out);
  EXPECT_EQ(child.err(), c.err);
  EXPECT_EQ(child.status(), c.status);
}

// A record one byte longer than the program reads at once, which is what a pipe's reader would
// take in one read too.
const std::string kLongRecord = "3\n" + std::string(64 << 10, ' ') + "\n";

std::string upToTheSecondPrompt() {
  std::string out = transcript::acceptedSession(3, {{0, 1}});
  out.pop_back();
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Records, MessageSocketTest,
    ::testing::Values(
        MessageCase{"SequencedPacketsWithEmptyOnesWhileThePeerIsThere",
                    SOCK_SEQPACKET,
                    {"3\n", "", "0 1\n", "", "", "1 2\n"},
                    Shutdown::AfterTheLastAnswer,
                    transcript::acceptedSession(3, {{0, 1}, {1, 2}}),
                    "",
                    0},
        MessageCase{"SequencedPacketsWithEmptyOnesAfterTheShutdown",
                    SOCK_SEQPACKET,
                    {"3\n0", "", " 1\n", "", "1 2", "\n", ""},
                    Shutdown::BeforeTheStart,
                    transcript::acceptedSession(3, {{0, 1}, {1, 2}}),
                    "",
                    0},
        // The whole of many lines in one record, more than one read can hold.
        MessageCase{"SequencedPacketTooLongForOneRead",
                    SOCK_SEQPACKET,
                    {kLongRecord},
                    Shutdown::BeforeTheStart,
                    transcript::countPrompt() + "\n",
                    transcript::readFailed("Message too long"),
                    1},
        // A datagram socket has no end of input; a record too long for a read ends the program.
        MessageCase{"DatagramsThenOneTooLongForOneRead",
                    SOCK_DGRAM,
                    {"3\n", "", "0 1\n", kLongRecord},
                    Shutdown::Never,
                    upToTheSecondPrompt() + "\n",
                    transcript::readFailed("Message too long"),
                    1}),
    CaseName());

} // namespace
