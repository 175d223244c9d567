// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "output_cap.h"

namespace {

void closeFd(int* fd) {
  if (*fd >= 0) {
    ::close(*fd);
    *fd = -1;
  }
}

void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    std::abort();
  }
}

// Appends what fd has to offer to sink; closes fd at end of file or on error.
void drain(int* fd, std::string* sink) {
  char chunk[65536];
  const ssize_t got = ::read(*fd, chunk, sizeof chunk);
  if (got > 0) {
    sink->append(chunk, static_cast<std::size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    closeFd(fd);
  }
}

// Runs in the forked child: sets the soft limit of resource to value, leaving the hard one (see
// ChildSetup), or ends the child with status 126.
void lowerSoftLimit(int resource, long long value) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) {
    ::_exit(126);
  }
  limit.rlim_cur = static_cast<rlim_t>(value);
  if (::setrlimit(resource, &limit) != 0) {
    ::_exit(126);
  }
}

// Runs in the forked child: puts its standard streams in place as setup says, then runs argv.
[[noreturn]] void becomeChild(const ChildSetup& setup, char* const* argv, int input, int output,
                              int error) {
  // A group of its own, so that the parent can end whatever it starts (a wrapper's child too); with
  // a controlling terminal, a session of its own, whose group is the terminal's foreground one.
  if (setup.input == ChildSetup::Input::ControllingTerminal) {
    (void)::setsid();
  } else {
    (void)::setpgid(0, 0);
  }
  // As a shell starts a foreground job, as posix_spawn's POSIX_SPAWN_SETSIGDEF does: whatever the
  // test inherited or set for itself (it ignores SIGPIPE), every signal at its default and none
  // blocked, but those the row names.
  for (int signal = 1; signal < NSIG; ++signal) {
    (void)std::signal(signal, SIG_DFL);
  }
  for (const int signal : setup.ignoredSignals) {
    (void)std::signal(signal, SIG_IGN);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (setup.fileSizeLimit >= 0) {
    lowerSoftLimit(RLIMIT_FSIZE, setup.fileSizeLimit);
  }
  if (setup.addressSpaceLimit >= 0) {
    lowerSoftLimit(RLIMIT_AS, setup.addressSpaceLimit);
  }
  if (setup.cpuSecondsLimit >= 0 && !setup.cpuHardLimitToo) {
    lowerSoftLimit(RLIMIT_CPU, setup.cpuSecondsLimit);
  } else if (setup.cpuSecondsLimit >= 0) {
    const rlimit both{static_cast<rlim_t>(setup.cpuSecondsLimit),
                      static_cast<rlim_t>(setup.cpuSecondsLimit)};
    if (::setrlimit(RLIMIT_CPU, &both) != 0) {
      ::_exit(126);
    }
  }
  switch (setup.input) {
  case ChildSetup::Input::Pipe:
  case ChildSetup::Input::Terminal:
    ::dup2(input, STDIN_FILENO);
    break;
  case ChildSetup::Input::ControllingTerminal:
    ::dup2(input, STDIN_FILENO);
    if (::ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0) {
      ::_exit(126);
    }
    break;
  case ChildSetup::Input::Closed:
    ::close(STDIN_FILENO);
    break;
  case ChildSetup::Input::Descriptor:
    ::dup2(setup.inputFd, STDIN_FILENO);
    break;
  }
  ::dup2(setup.outputFd >= 0 ? setup.outputFd : output, STDOUT_FILENO);
  ::dup2(setup.errorFd >= 0 ? setup.errorFd : error, STDERR_FILENO);
  // Last, since the descriptors above may need slots that the limit leaves no room for.
  if (setup.openFileLimit >= 0) {
    lowerSoftLimit(RLIMIT_NOFILE, setup.openFileLimit);
  }
  if (setup.wrapper.empty()) {
    ::execv(argv[0], argv);
  } else {
    ::execvp(argv[0], argv);
  }
  ::_exit(127);
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const ChildSetup& setup)
    : residentLimit_(setup.residentLimit), minorFaultLimit_(setup.minorFaultLimit) {
  std::vector<std::string> command = setup.wrapper;
  command.push_back(program);
  command.insert(command.end(), setup.arguments.begin(), setup.arguments.end());
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (std::string& word : command) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);

  int toChild[2];
  int fromChild[2];
  int errFromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0 ||
      ::pipe2(errFromChild, O_CLOEXEC) != 0) {
    std::abort();
  }
  const bool terminal = setup.input == ChildSetup::Input::Terminal ||
                        setup.input == ChildSetup::Input::ControllingTerminal;
  if (terminal) {
    // The terminal takes the input pipe's place: the parent types into its master side.
    ::close(toChild[0]);
    ::close(toChild[1]);
    toChild[1] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (toChild[1] < 0 || ::grantpt(toChild[1]) != 0 || ::unlockpt(toChild[1]) != 0) {
      std::abort();
    }
    toChild[0] = ::open(::ptsname(toChild[1]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (toChild[0] < 0) {
      std::abort();
    }
  }
  if (setup.nonBlockingInput) {
    setNonBlocking(toChild[0]);
  }
  if (setup.nonBlockingOutput) {
    setNonBlocking(fromChild[1]);
  }
  if (setup.outputPipeSize > 0 && ::fcntl(fromChild[1], F_SETPIPE_SZ, setup.outputPipeSize) < 0) {
    std::abort();
  }
  // A child that exits before reading its input must not kill the test with SIGPIPE.
  (void)std::signal(SIGPIPE, SIG_IGN);
  pid_ = ::fork();
  if (pid_ < 0) {
    std::abort();
  }
  if (pid_ == 0) {
    becomeChild(setup, argv.data(), toChild[0], fromChild[1], errFromChild[1]);
  }
  // Also here, so that the group exists before the parent can need to kill it; but not for a
  // session leader to be, which setsid refuses to make of a group's leader.
  if (setup.input != ChildSetup::Input::ControllingTerminal) {
    (void)::setpgid(pid_, pid_);
  }
  const int terminalCopy = terminal ? ::fcntl(toChild[0], F_DUPFD_CLOEXEC, 0) : -1;
  ::close(toChild[0]);
  ::close(fromChild[1]);
  ::close(errFromChild[1]);
  in_ = toChild[1];
  outFd_ = fromChild[0];
  errFd_ = errFromChild[0];
  if (setup.input != ChildSetup::Input::Pipe && !terminal) {
    closeFd(&in_);
  }
  // What is still unread shows on either end of a pipe; a terminal's shows only on its slave side,
  // which the parent keeps a copy of for that alone.
  inputQueue_ = terminal ? terminalCopy : in_;
  if (setup.outputFd >= 0) {
    closeFd(&outFd_);
  }
  if (setup.errorFd >= 0) {
    closeFd(&errFd_);
  }
  // Only the parent's ends: the child's stay as setup asked, since they are what it sees.
  for (const int fd : {in_, outFd_, errFd_}) {
    if (fd >= 0) {
      setNonBlocking(fd);
    }
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && status_ < 0) {
    // The whole group: a wrapper killed alone would leave the program it runs behind.
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (inputQueue_ != in_) {
    closeFd(&inputQueue_);
  }
  closeFd(&in_);
  closeFd(&outFd_);
  closeFd(&errFd_);
}

bool ChildProcess::withinLimits() {
  const bool watched = residentLimit_ >= 0 || minorFaultLimit_ >= 0;
  if (!watched || rssExceeded_ || faultsExceeded_ || status_ >= 0) {
    return !rssExceeded_ && !faultsExceeded_;
  }
  const std::string proc = "/proc/" + std::to_string(pid_);
  // The second field of statm is the resident size, in pages.
  std::ifstream statm(proc + "/statm");
  long long pages = 0;
  long long resident = 0;
  if (residentLimit_ >= 0 && statm >> pages >> resident &&
      resident * ::sysconf(_SC_PAGESIZE) > residentLimit_) {
    rssExceeded_ = true;
  }
  // In stat, the minor faults are the eighth field after the command's closing parenthesis.
  std::ifstream stat(proc + "/stat");
  const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t afterCommand = line.rfind(')');
  if (minorFaultLimit_ >= 0 && afterCommand != std::string::npos) {
    std::istringstream fields(line.substr(afterCommand + 1));
    std::string skipped;
    long long faults = 0;
    for (int i = 0; i < 7; ++i) {
      fields >> skipped;
    }
    if (fields >> faults && faults > minorFaultLimit_) {
      faultsExceeded_ = true;
    }
  }
  if (rssExceeded_ || faultsExceeded_) {
    ::kill(pid_, SIGKILL);
  }
  return !rssExceeded_ && !faultsExceeded_;
}

std::string ChildProcess::unfinished() const {
  std::string why = whyStopped_;
  if (rssExceeded_) {
    why = "resident memory passed " + std::to_string(residentLimit_ >> 20) +
          " MiB: the child was killed";
  } else if (faultsExceeded_) {
    why = "minor page faults passed " + std::to_string(minorFaultLimit_) + ": the child was killed";
  } else if (capReached_) {
    why = "output cap reached: the program kept writing";
  }
  return "waiting for " + awaited_ + ": " + why;
}

void ChildProcess::await(const std::string& what) {
  awaited_ = what;
  whyStopped_ = "the deadline passed";
}

bool ChildProcess::asking() const {
  int unread = 0;
  if (inputQueue_ >= 0 && (::ioctl(inputQueue_, FIONREAD, &unread) != 0 || unread != 0)) {
    return false;
  }
  return (readsBeforeInput_ < 0 || readsReturned(pid_) > readsBeforeInput_) &&
         sleepsIn(pid_, SleepingCall::Read);
}

bool ChildProcess::pump(Clock::time_point deadline, const char** pending, std::size_t* left,
                        long long mostMs) {
  if (!withinLimits()) {
    return false;
  }
  pollfd fds[3];
  nfds_t count = 0;
  const bool writing = pending != nullptr && *left > 0 && in_ >= 0;
  if (writing) {
    fds[count++] = {in_, POLLOUT, 0};
  }
  if (outFd_ >= 0) {
    fds[count++] = {outFd_, POLLIN, 0};
  }
  if (errFd_ >= 0) {
    fds[count++] = {errFd_, POLLIN, 0};
  }
  if (out_.size() + err_.size() > kOutputCap) {
    capReached_ = true;
    return false;
  }
  if (count == 0) {
    return false;
  }
  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (remaining <= 0) {
    return false;
  }
  // A watched child is looked at often enough to stop a runaway long before it fills the machine.
  const long long most =
      residentLimit_ >= 0 || minorFaultLimit_ >= 0 ? std::min(mostMs, 10LL) : mostMs;
  const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(remaining, most)));
  if (ready < 0 && errno != EINTR) {
    return false;
  }
  for (nfds_t i = 0; ready > 0 && i < count; ++i) {
    if (fds[i].revents == 0) {
      continue;
    }
    if (fds[i].fd == in_) {
      const ssize_t put = ::write(in_, *pending, std::min<std::size_t>(*left, 65536));
      if (put > 0) {
        *pending += put;
        *left -= static_cast<std::size_t>(put);
      } else if (errno != EINTR && errno != EAGAIN) {
        closeFd(&in_);
      }
    } else if (fds[i].fd == outFd_) {
      drain(&outFd_, &out_);
    } else {
      drain(&errFd_, &err_);
    }
  }
  return true;
}

int socketFailingAfter(const std::string& data) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 ||
      ::write(ends[0], data.data(), data.size()) != static_cast<ssize_t>(data.size()) ||
      ::write(ends[1], "x", 1) != 1) {
    std::abort();
  }
  ::close(ends[0]);
  return ends[1];
}

long long readsReturned(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string field; io >> field;) {
    long long value = -1;
    if (!(io >> value)) {
      return -1;
    }
    if (field == "syscr:") {
      return value;
    }
  }
  return -1;
}

bool sleepsIn(pid_t pid, SleepingCall call) {
  std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(syscall >> number)) {
    return false;
  }
  if (call == SleepingCall::Read) {
    return number == SYS_read;
  }
#ifdef SYS_poll
  if (number == SYS_poll) {
    return true;
  }
#endif
  return number == SYS_ppoll;
}

bool ChildProcess::write(const std::string& data, Clock::time_point deadline) {
  await("it to take " + std::to_string(data.size()) + " bytes of input");
  if (!data.empty()) {
    // Before the first byte goes, so that the read that takes it is counted after this.
    readsBeforeInput_ = readsReturned(pid_);
  }
  const char* pending = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    if (in_ < 0 || !pump(deadline, &pending, &left)) {
      return false;
    }
  }
  return true;
}

void ChildProcess::closeInput() {
  if (inputQueue_ == in_) {
    inputQueue_ = -1;
  }
  closeFd(&in_);
}

void ChildProcess::closeOutput() { closeFd(&outFd_); }

bool ChildProcess::waitForOutput(std::size_t size, Clock::time_point deadline) {
  await(std::to_string(size) + " bytes of output, with " + std::to_string(out_.size()) +
        " written");
  while (out_.size() < size) {
    if (outFd_ < 0) {
      whyStopped_ = "standard output was closed first";
      return false;
    }
    if (!pump(deadline, nullptr, nullptr)) {
      return false;
    }
  }
  return true;
}

void ChildProcess::collectWhatIsThere() {
  for (bool more = true; more;) {
    more = false;
    for (int* fd : {&outFd_, &errFd_}) {
      pollfd ready{*fd, POLLIN, 0};
      if (*fd >= 0 && ::poll(&ready, 1, 0) > 0) {
        drain(fd, fd == &outFd_ ? &out_ : &err_);
        more = true;
      }
    }
  }
}

bool ChildProcess::waitUntilAsking(Clock::time_point deadline) {
  await("it to ask for more input");
  for (;;) {
    if (outFd_ < 0) {
      whyStopped_ = "it closed standard output, or exited, first";
      return false;
    }
    if (asking()) {
      collectWhatIsThere();
      return true;
    }
    if (!pump(deadline, nullptr, nullptr, 1)) {
      return false;
    }
  }
}

bool ChildProcess::waitForExit(Clock::time_point deadline, bool failIfAsking) {
  await(failIfAsking ? "its exit, which must come without more input" : "its exit");
  while (outFd_ >= 0 || errFd_ >= 0) {
    if (failIfAsking && asking()) {
      whyStopped_ = "it took all its input and sleeps in read, asking for more";
      return false;
    }
    if (!pump(deadline, nullptr, nullptr, failIfAsking ? 1 : 1000)) {
      return false;
    }
  }
  for (;;) {
    int raw = 0;
    rusage usage{};
    const pid_t done = ::wait4(pid_, &raw, WNOHANG, &usage);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
      };
      cpuSeconds_ = seconds(usage.ru_utime) + seconds(usage.ru_stime);
      minorFaults_ = usage.ru_minflt;
      peakResidentBytes_ = static_cast<long long>(usage.ru_maxrss) << 10;
      return true;
    }
    if (Clock::now() >= deadline || !withinLimits()) {
      return false;
    }
    ::usleep(1000);
  }
}

RunResult runWithInput(const std::string& program, const std::string& input,
                       std::chrono::milliseconds timeout, const ChildSetup& setup) {
  const auto deadline = ChildProcess::Clock::now() + timeout;
  ChildProcess child(program, setup);
  // The child may stop reading early (it exits on a bad count); what it wrote still counts.
  child.write(input, deadline);
  child.closeInput();
  const bool finished = child.waitForExit(deadline);
  return {child.out(), child.err(), child.status(), finished,
          finished ? std::string() : child.unfinished()};
}
