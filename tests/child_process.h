// SPDX-License-Identifier: MIT
#ifndef QUORVANE_TESTS_CHILD_PROCESS_H
#define QUORVANE_TESTS_CHILD_PROCESS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// How the child's standard streams are set up, for tests that put the program in situations a
// plain pipeline does not: descriptors that are non-blocking, files with a size limit, input that
// cannot be read. By default standard input, output and error are ordinary blocking pipes.
//
// The child starts as a shell starts a foreground job: every signal at its default and none
// blocked, whatever the test itself inherited, unless the row names a signal in ignoredSignals.
//
// A resource limit is set as a soft limit only, with the hard one left as it was. The program is
// held to it exactly as to a hard one, since it never raises its own limits; but in a tree built
// for coverage, a hook linked into the program lifts the soft limits at exit, so that the coverage
// runtime can write its counters whole (coverage/lift_soft_limits.cpp).
struct ChildSetup {
  // Terminal: standard input is a terminal (the slave of a pseudo-terminal in canonical mode) and
  // write() types into it, so that Ctrl-D ("\x04") at the start of a line ends input as it does
  // for a person. Standard output stays a pipe. ControllingTerminal: the same terminal is also the
  // child's controlling terminal, with the child leading its session and foreground group, so
  // that Ctrl-C ("\x03") sends it SIGINT as a shell's foreground job gets it.
  enum class Input : std::uint8_t { Pipe, Closed, Descriptor, Terminal, ControllingTerminal };
  Input input = Input::Pipe;
  int inputFd = -1;               // with Input::Descriptor: becomes the child's standard input
  int outputFd = -1;              // when set: becomes the child's standard output instead of a pipe
  int errorFd = -1;               // when set: becomes the child's standard error instead of a pipe
  bool nonBlockingInput = false;  // the child's end of its input pipe
  bool nonBlockingOutput = false; // the child's end of its output pipe
  int outputPipeSize = 0;         // when set: the output pipe's capacity, in bytes
  long long fileSizeLimit = -1;   // when set: RLIMIT_FSIZE in bytes
  std::vector<int> ignoredSignals;  // the signals the child starts with ignored
  long long addressSpaceLimit = -1; // when set: RLIMIT_AS in bytes
  long long openFileLimit = -1;     // when set: RLIMIT_NOFILE
  long long cpuSecondsLimit = -1;   // when set: RLIMIT_CPU in seconds
  bool cpuHardLimitToo = false;     // with cpuSecondsLimit: the hard limit too, as `ulimit -t` sets
  // When set: the child's resident memory is watched while it runs, and past this many bytes it
  // is killed and every wait fails, with rssExceeded() set.
  long long residentLimit = -1;
  // When set: the child's minor page faults are watched the same way, and past this many it is
  // killed, with faultsExceeded() set. Memory that is only read (the zero pages of a huge array
  // nobody wrote) costs a fault a page but never shows as resident.
  long long minorFaultLimit = -1;
  std::vector<std::string> wrapper;   // a command to run the program under, found on PATH
  std::vector<std::string> arguments; // the program's command-line arguments
};

// A descriptor for a child's standard input (ChildSetup::Input::Descriptor) that yields data and
// then fails with ECONNRESET: one end of a socket pair with data waiting, whose other end was
// closed with data of its own unread. The caller closes it once the child has it.
int socketFailingAfter(const std::string& data);

enum class SleepingCall : std::uint8_t { Read, Poll };
// True when process pid is asleep in call, as /proc shows it: how a test learns that the program
// waits for input, or for room, without waiting to see.
bool sleepsIn(pid_t pid, SleepingCall call);
// How many read calls process pid has returned from, as /proc counts them; -1 when /proc does
// not say. A read the process is asleep in is not counted until it returns.
long long readsReturned(pid_t pid);

// A program started with pipes on its standard input, output and error, driven the way a person
// or a shell pipeline would drive it. The parent's ends of the pipes are non-blocking and every
// wait has a deadline, so a hung child fails the test instead of stalling it. The child leads a
// process group of its own, and the destructor kills that whole group while the child is still
// running, so that nothing it started outlives the test. Output past kOutputCap (output_cap.h) is
// not collected: the child is taken to be looping, and every wait then fails with capReached()
// set.
// unfinished() says, for a failure message, why a wait failed.
class ChildProcess {
public:
  using Clock = std::chrono::steady_clock;

  explicit ChildProcess(const std::string& program, const ChildSetup& setup = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes all of data to the child's standard input, collecting its output meanwhile so that
  // neither side blocks. Returns false if the deadline passed or the child stopped reading.
  bool write(const std::string& data, Clock::time_point deadline);
  void closeInput();
  // Closes the parent's end of standard output, as a reader that goes away would; what was read
  // until then stays in out().
  void closeOutput();
  // Collects output until standard output holds at least size bytes; false at the deadline or
  // when the child closed its output first.
  bool waitForOutput(std::size_t size, Clock::time_point deadline);
  // Collects output until the child asks for more input: it has returned from a read since the
  // last write() began, has taken every byte written to its pipe or terminal, and sleeps in read.
  // Everything it wrote before it asked is then in out(). False at the deadline or when the child
  // exits first.
  bool waitUntilAsking(Clock::time_point deadline);
  // Collects the rest of the output and reaps the child; false at the deadline or the output cap,
  // leaving a child that is still running for the destructor to kill. With failIfAsking, also
  // false as soon as the child asks for more input (see waitUntilAsking), as a child that was to
  // stop on its own must not.
  bool waitForExit(Clock::time_point deadline, bool failIfAsking = false);

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // The exit status, or 128 + signal number when a signal ended the child.
  int status() const { return status_; }
  // User plus system CPU time of the child, in seconds, once it has been reaped.
  double cpuSeconds() const { return cpuSeconds_; }
  // The child's minor page faults, and its peak resident memory in bytes, once it has been
  // reaped: what its memory cost, counted, whatever the machine's speed.
  long long minorFaults() const { return minorFaults_; }
  long long peakResidentBytes() const { return peakResidentBytes_; }
  // True when a wait failed because the output cap was reached, not the deadline.
  bool capReached() const { return capReached_; }
  // True when the child was killed for passing ChildSetup::residentLimit.
  bool rssExceeded() const { return rssExceeded_; }
  // True when the child was killed for passing ChildSetup::minorFaultLimit.
  bool faultsExceeded() const { return faultsExceeded_; }
  // Why the last wait failed, and what it waited for, for a failure message.
  std::string unfinished() const;

private:
  // Waits, until the deadline and for at most mostMs, for one round of I/O; false when nothing
  // can happen any more.
  bool pump(Clock::time_point deadline, const char** pending, std::size_t* left,
            long long mostMs = 1000);
  // Kills the child when its resident memory or its minor faults passed their limits; false once
  // it has.
  bool withinLimits();
  // True when the child asks for more input, as waitUntilAsking says.
  bool asking() const;
  // Takes whatever output is in the pipes now, without waiting for more.
  void collectWhatIsThere();
  // Starts a wait for what, for unfinished() to name.
  void await(const std::string& what);

  std::string awaited_;    // what the last wait waited for
  std::string whyStopped_; // why it stopped short, when it did
  int inputQueue_ = -1;    // the pipe's or the terminal's end whose FIONREAD says what is unread
  long long readsBeforeInput_ = -1; // readsReturned() as the last write() began
  long long minorFaults_ = -1;
  long long peakResidentBytes_ = -1;

  pid_t pid_ = -1;
  int in_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
  int status_ = -1;
  double cpuSeconds_ = 0;
  bool capReached_ = false;
  long long residentLimit_ = -1;
  bool rssExceeded_ = false;
  long long minorFaultLimit_ = -1;
  bool faultsExceeded_ = false;
};

// How long the program may go on once its output has failed, or its input has ended or failed,
// before a row that waits for it to stop calls that a failure: a second, and as much again for a
// loaded machine. A harness's own deadline is only a net behind it.
constexpr std::chrono::seconds kMostTimeToStop{2};

struct RunResult {
  std::string out;
  std::string err;
  int status;
  bool finished;          // false when the deadline passed or the output cap was reached
  std::string unfinished; // why, when it did not finish
};

// Pipes input into program, closes its input and waits for it to exit.
RunResult runWithInput(const std::string& program, const std::string& input,
                       std::chrono::milliseconds timeout, const ChildSetup& setup = {});

#endif
