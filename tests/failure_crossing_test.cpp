// SPDX-License-Identifier: MIT
// Each way standard output can fail, crossed with each way input can go on after it: input that
// ends, input left open with nothing more to say, bad answers that never stop, and input that
// fails. Whatever input does, the program must stop at the failed write, report it and exit 1,
// well within a second, rather than read on, retry on or wait on for a dialogue nobody can see.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "temporary_file.h"
#include "transcript.h"

namespace {

using namespace std::chrono_literals;
using Clock = ChildProcess::Clock;

// The harness's deadline, only a net behind the row's own bound, kMostTimeToStop.
constexpr auto kHarnessDeadline = 30s;
// Bad answers sent after the failure at most: eight times what the program's input buffer and
// its pipe can hold together.
constexpr std::size_t kMostBadAnswers = std::size_t{1} << 20;

enum class Input : std::uint8_t { Ends, StaysIdle, EndlessBadAnswers, FailsAfterward };
enum class Output : std::uint8_t {
  ReaderGone, // the reader leaves once the count prompt arrived, with SIGPIPE ignored
  FullInCountPrompt,
  FullInEdgePrompt,
  FullInRetryPrompt,
  FullInListing,
  DevFull
};

const char* inputName(Input input) {
  switch (input) {
  case Input::Ends:
    return "InputEnds";
  case Input::StaysIdle:
    return "InputStaysIdle";
  case Input::EndlessBadAnswers:
    return "EndlessBadAnswers";
  case Input::FailsAfterward:
    return "InputFailsAfterward";
  }
  return "";
}

// Where output fails: the input that leads the program to the write that fails, what it writes up
// to and with that write, and how much of that a file that fills up takes (none for no file).
struct Fault {
  const char* name;
  std::string input;
  std::string written;
  long long fileLimit;
};

Fault faultOf(Output output) {
  using namespace transcript;
  const std::string startup = countPrompt() + note(3);
  const auto cut = [](const std::string& text, std::size_t shortBy) {
    return static_cast<long long>(text.size() - shortBy);
  };
  switch (output) {
  case Output::ReaderGone:
    return {"ReaderGone", "3\n", countPrompt(), -1};
  case Output::FullInCountPrompt:
    return {"FileFullInTheCountPrompt", "", countPrompt(), cut(countPrompt(), 10)};
  case Output::FullInEdgePrompt: {
    const std::string written = startup + edgePrompt(3);
    return {"FileFullInTheEdgePrompt", "3\n", written, cut(written, 10)};
  }
  case Output::FullInRetryPrompt: {
    const std::string written = startup + edgePrompt(3) + kRetry;
    return {"FileFullInTheRetryPrompt", "3\nx\n", written, cut(written, 10)};
  }
  case Output::FullInListing: {
    const std::string written = startup + edgePrompt(3) + listing({{1}, {0}, {}});
    return {"FileFullInTheListing", "3\n0 1\n", written, cut(written, 5)};
  }
  case Output::DevFull:
    return {"DevFull", "", "", -1};
  }
  return {};
}

struct Observed {
  std::string out;
  std::string err;
  int status = -1;
  bool exited = false;
  std::string unfinished{}; // why it did not exit, when it did not
  bool tookEveryBadAnswer = false;
  Clock::duration afterInput{}; // from the moment input was given to the exit
};

Observed expectedFor(Output output) {
  using transcript::writeFailed;
  const Fault fault = faultOf(output);
  switch (output) {
  case Output::ReaderGone:
    return {fault.written, writeFailed("Broken pipe"), 1};
  case Output::DevFull:
    return {"", writeFailed("No space left on device"), 1};
  default:
    return {fault.written.substr(0, static_cast<std::size_t>(fault.fileLimit)),
            writeFailed("File too large"), 1};
  }
}

struct CrossingCase {
  Input input;
  Output output;
  // SIGXFSZ as the program inherits it: at its default, as a shell leaves it, or ignored. Either
  // way a file that fills up must give the failure line, not a silent death.
  bool sigxfszIgnored;
};

// The row's name, in ctest's list and in failure output alike.
std::string crossingName(const CrossingCase& c) {
  return std::string(faultOf(c.output).name) + "And" + inputName(c.input) +
         (c.sigxfszIgnored ? "WithSigxfszIgnored" : "");
}

void PrintTo(const CrossingCase& c, std::ostream* os) { *os << crossingName(c); }

// Leads the program to the write that fails, then has input go on as the crossing says, and
// takes what the program left.
Observed runCrossing(const CrossingCase& c) {
  const Fault fault = faultOf(c.output);
  ChildSetup setup;
  const TemporaryFile file;
  int devFull = -1;
  switch (c.output) {
  case Output::ReaderGone:
    setup.ignoredSignals = {SIGPIPE};
    break;
  case Output::DevFull:
    devFull = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    EXPECT_GE(devFull, 0);
    setup.outputFd = devFull;
    break;
  default:
    setup.outputFd = file.fd();
    setup.fileSizeLimit = fault.fileLimit;
    if (c.sigxfszIgnored) {
      setup.ignoredSignals = {SIGXFSZ};
    }
    break;
  }
  // Input that fails: a socket whose peer, the test, closes with data of its own unread once it
  // has sent the input, so that the read after that fails with ECONNRESET.
  int peer[2] = {-1, -1};
  if (c.input == Input::FailsAfterward) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, peer) != 0 ||
        ::write(peer[1], "x", 1) != 1) {
      std::abort();
    }
    setup.input = ChildSetup::Input::Descriptor;
    setup.inputFd = peer[1];
  }

  const auto deadline = Clock::now() + kHarnessDeadline;
  ChildProcess child(QUORVANE_PROGRAM, setup);
  if (peer[1] >= 0) {
    ::close(peer[1]);
  }
  if (c.output == Output::ReaderGone) {
    // The program now waits for the count; whatever it writes next meets no reader.
    EXPECT_TRUE(child.waitForOutput(transcript::countPrompt().size(), deadline));
    child.closeOutput();
  }
  const auto given = Clock::now();
  Observed seen;
  switch (c.input) {
  case Input::Ends:
    child.write(fault.input, deadline);
    child.closeInput();
    break;
  case Input::StaysIdle:
    child.write(fault.input, deadline);
    break;
  case Input::EndlessBadAnswers: {
    // Until the program stops reading, which closes its input. Its pipe and its input buffer hold
    // far less than kMostBadAnswers: a program that takes them all read on after the failure.
    std::string bad;
    for (int i = 0; i < 4096; ++i) {
      bad += "x\n";
    }
    bool refused = !child.write(fault.input, deadline);
    for (std::size_t sent = 0; !refused && sent < kMostBadAnswers; sent += bad.size()) {
      refused = !child.write(bad, deadline);
    }
    seen.tookEveryBadAnswer = !refused;
    break;
  }
  case Input::FailsAfterward:
    // Refused when the program has stopped already, which is for the row to judge.
    if (!fault.input.empty()) {
      (void)!::write(peer[0], fault.input.data(), fault.input.size());
    }
    ::close(peer[0]);
    break;
  }
  // Idle input, or bad answers that the program has stopped taking: one that reads on now asks
  // for more, and fails the row then and there.
  seen.exited = child.waitForExit(deadline, c.input == Input::StaysIdle ||
                                                c.input == Input::EndlessBadAnswers);
  seen.unfinished = child.unfinished();
  // Standard output is where the fault put it, or the pipe the test read.
  seen.afterInput = Clock::now() - given;
  seen.out = c.output == Output::DevFull ? "" : child.out();
  if (setup.fileSizeLimit >= 0) {
    seen.out = file.contents();
  }
  seen.err = child.err();
  seen.status = child.status();
  if (devFull >= 0) {
    ::close(devFull);
  }
  return seen;
}

class FailureCrossingTest : public ::testing::TestWithParam<CrossingCase> {};

TEST_P(FailureCrossingTest, StopsAtTheFailedWriteWhateverInputDoes) {
  const Observed expected = expectedFor(GetParam().output);
  const Observed seen = runCrossing(GetParam());
  ASSERT_FALSE(seen.tookEveryBadAnswer)
      << "took " << (kMostBadAnswers >> 20) << " MiB of bad answers after its output failed";
  ASSERT_TRUE(seen.exited) << "after its output failed, " << seen.unfinished;
  EXPECT_LT(seen.afterInput, kMostTimeToStop)
      << "went on for "
      << std::chrono::duration_cast<std::chrono::milliseconds>(seen.afterInput).count()
      << " ms after its output failed";
  EXPECT_EQ(seen.out, expected.out);
  EXPECT_EQ(seen.err, expected.err);
  EXPECT_EQ(seen.status, expected.status);
}

std::vector<CrossingCase> crossingCases() {
  std::vector<CrossingCase> cases;
  for (const Output output :
       {Output::ReaderGone, Output::FullInCountPrompt, Output::FullInEdgePrompt,
        Output::FullInRetryPrompt, Output::FullInListing, Output::DevFull}) {
    const bool fileFills = faultOf(output).fileLimit >= 0;
    for (const Input input :
         {Input::Ends, Input::StaysIdle, Input::EndlessBadAnswers, Input::FailsAfterward}) {
      cases.push_back({input, output, false});
      if (fileFills) {
        cases.push_back({input, output, true});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Crossings, FailureCrossingTest, ::testing::ValuesIn(crossingCases()),
                         [](const ::testing::TestParamInfo<CrossingCase>& row) {
                           return crossingName(row.param);
                         });

// A read that fails, then the line end that closes the prompt meets a full non-blocking pipe and
// goes out only after a wait in poll, which leaves errno at EAGAIN. The line must still name the
// read's own error.
TEST(ReadFailureTest, IsReportedWithItsOwnErrorAfterALineEndThatHadToWait) {
  const std::string output = transcript::acceptedSession(3, {{0, 1}});
  const std::size_t beforeTheLineEnd = output.size() - 1;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0 || ::fcntl(ends[1], F_SETPIPE_SZ, 4096) != 4096) {
    std::abort();
  }
  // Room for all but the last line end: the pipe is filled ahead by that much less.
  const std::string filler(4096 - beforeTheLineEnd, '.');
  if (::write(ends[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
    std::abort();
  }
  const int input = socketFailingAfter("3\n0 1\n");
  const int flags = ::fcntl(ends[1], F_GETFL);
  ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);

  ChildSetup setup;
  setup.input = ChildSetup::Input::Descriptor;
  setup.inputFd = input;
  setup.outputFd = ends[1];
  const auto deadline = Clock::now() + kHarnessDeadline;
  ChildProcess child(QUORVANE_PROGRAM, setup);
  ::close(input);
  ::close(ends[1]);

  // Wait until all but the line end is in the pipe and the program sleeps in poll for room.
  int queued = 0;
  while (Clock::now() < deadline && (::ioctl(ends[0], FIONREAD, &queued) != 0 || queued != 4096 ||
                                     !sleepsIn(child.pid(), SleepingCall::Poll))) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(queued, 4096);
  std::string got(8192, '\0');
  const ssize_t drained = ::read(ends[0], got.data(), got.size());
  ASSERT_EQ(drained, 4096);
  ASSERT_TRUE(child.waitForExit(deadline)) << child.unfinished();
  char last = 0;
  EXPECT_EQ(::read(ends[0], &last, 1), 1);
  EXPECT_EQ(last, '\n');
  ::close(ends[0]);
  EXPECT_EQ(got.substr(filler.size(), beforeTheLineEnd), output.substr(0, beforeTheLineEnd));
  EXPECT_EQ(child.err(), transcript::readFailed("Connection reset by peer"));
  EXPECT_EQ(child.status(), 1);
}

// Standard input and output on one descriptor, as a socket activator or a terminal relay hands
// it over: a socket whose peer resets the connection, or a pseudo-terminal whose master closes,
// while the program waits for the next pair. The read fails, and then the line end that follows
// it fails too; the line must name the read, which failed first. At SIGPIPE's default, the line
// end on the reset socket ends the program by SIGPIPE, as it ends any filter, with nothing said;
// a terminal's write fails with EIO instead, which raises no signal.
enum class Shared : std::uint8_t { Socket, Terminal };

struct SharedCase {
  const char* name;
  Shared shared;
  bool sigpipeIgnored;
  std::string err;
  int status;
};

void PrintTo(const SharedCase& c, std::ostream* os) { *os << c.name; }

class SharedDescriptorTest : public ::testing::TestWithParam<SharedCase> {};

TEST_P(SharedDescriptorTest, ReportsTheReadThatFailedFirst) {
  const SharedCase& c = GetParam();
  // Up to the second pair's prompt, where the program waits for input.
  std::string before = transcript::acceptedSession(3, {{0, 1}});
  before.pop_back();
  int ours = -1;
  int theirs = -1;
  if (c.shared == Shared::Socket) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ours = ends[0];
    theirs = ends[1];
  } else {
    ours = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(ours, 0);
    ASSERT_EQ(::grantpt(ours), 0);
    ASSERT_EQ(::unlockpt(ours), 0);
    theirs = ::open(::ptsname(ours), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(theirs, 0);
    // No echo and no output processing, so that what the master reads is the program's bytes.
    termios mode{};
    ASSERT_EQ(::tcgetattr(theirs, &mode), 0);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ASSERT_EQ(::tcsetattr(theirs, TCSANOW, &mode), 0);
  }
  // Ours is read without waiting, so that each wait is polled against the deadline.
  ASSERT_EQ(::fcntl(ours, F_SETFL, ::fcntl(ours, F_GETFL) | O_NONBLOCK), 0);
  // The input is there before the program starts; a copy of the program's end tells, by what is
  // still unread there, when the program has taken it all.
  const std::string input = "3\n0 1\n";
  ASSERT_EQ(::write(ours, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  const int unreadAt = ::fcntl(theirs, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(unreadAt, 0);
  const auto unread = [unreadAt] {
    int count = -1;
    return ::ioctl(unreadAt, FIONREAD, &count) == 0 ? count : -1;
  };
  const auto deadline = Clock::now() + kHarnessDeadline;
  // A terminal hands typed bytes on to its reader's side a moment after they are written.
  while (unread() != static_cast<int>(input.size()) && Clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(unread(), static_cast<int>(input.size()))
      << "the input never reached the program's end";

  ChildSetup setup;
  setup.input = ChildSetup::Input::Descriptor;
  setup.inputFd = theirs;
  setup.outputFd = theirs;
  if (c.sigpipeIgnored) {
    setup.ignoredSignals = {SIGPIPE};
  }
  ChildProcess child(QUORVANE_PROGRAM, setup);
  ::close(theirs);

  // Once the program has taken all of the input and sleeps in read, the peer goes. The socket's
  // bytes stay unread, which is what makes its close a reset; they are peeked at meanwhile.
  std::string seen;
  bool asking = false;
  while (!asking && Clock::now() < deadline) {
    asking = unread() == 0 && sleepsIn(child.pid(), SleepingCall::Read);
    std::string chunk(8192, '\0');
    const ssize_t got = c.shared == Shared::Socket
                            ? ::recv(ours, chunk.data(), chunk.size(), MSG_PEEK | MSG_DONTWAIT)
                            : ::read(ours, chunk.data(), chunk.size());
    if (got > 0 && c.shared == Shared::Socket) {
      seen.assign(chunk.data(), static_cast<std::size_t>(got));
    } else if (got > 0) {
      seen.append(chunk.data(), static_cast<std::size_t>(got));
    }
    if (!asking) {
      std::this_thread::sleep_for(1ms);
    }
  }
  ::close(unreadAt);
  ASSERT_TRUE(asking) << "the program never took its input and slept in read; written: " << seen;
  // Everything before that read was written before it, and so was read just now.
  EXPECT_EQ(seen, before);
  ::close(ours);
  ASSERT_TRUE(child.waitForExit(deadline)) << child.unfinished();
  EXPECT_EQ(child.err(), c.err);
  EXPECT_EQ(child.status(), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    InputAndOutputAsOne, SharedDescriptorTest,
    ::testing::Values(SharedCase{"ResetSocketWithSigpipeIgnored", Shared::Socket, true,
                                 transcript::readFailed("Connection reset by peer"), 1},
                      SharedCase{"ResetSocketWithSigpipeAtItsDefault", Shared::Socket, false, "",
                                 128 + SIGPIPE},
                      SharedCase{"ClosedTerminalWithSigpipeIgnored", Shared::Terminal, true,
                                 transcript::readFailed("Input/output error"), 1},
                      SharedCase{"ClosedTerminalWithSigpipeAtItsDefault", Shared::Terminal, false,
                                 transcript::readFailed("Input/output error"), 1}),
    CaseName());

} // namespace
