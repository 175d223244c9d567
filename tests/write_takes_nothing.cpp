// SPDX-License-Identifier: MIT
// Preloaded into the real program (LD_PRELOAD): from the third write(2) on standard output on,
// each takes nothing and returns 0, as a device that accepts no more may, with errno left at
// EAGAIN by some earlier call. A program that trusted errno here would wait for room forever;
// one that retried would spin. So the first write or poll on standard output after one that took
// nothing ends the program at once, with status 99 and a line that names the call, and the case
// fails by its diff instead of at a deadline. Every other write goes to the kernel as usual.
#include <cerrno>
#include <cstddef>
#include <ctime>
#include <poll.h>
#include <string_view>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

int g_standardOutputWrites = 0;

[[noreturn]] void retried(std::string_view call) {
  const std::string_view line = "write_takes_nothing: the program ";
  (void)::syscall(SYS_write, STDERR_FILENO, line.data(), line.size());
  (void)::syscall(SYS_write, STDERR_FILENO, call.data(), call.size());
  ::_exit(99);
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
  if (fd == STDOUT_FILENO && ++g_standardOutputWrites >= 3) {
    if (g_standardOutputWrites > 3) {
      retried("wrote again to standard output after a write that took nothing\n");
    }
    errno = EAGAIN;
    return 0;
  }
  return ::syscall(SYS_write, fd, data, size);
}

// The case's standard input is a file, which is never waited for: any poll after a write that took
// nothing waits for room on standard output.
extern "C" int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  if (g_standardOutputWrites >= 3) {
    retried("waited for room on standard output after a write that took nothing\n");
  }
  // ppoll, which this library leaves alone, since not every architecture has a poll system call.
  const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
  return ::ppoll(fds, count, timeoutMs < 0 ? nullptr : &timeout, nullptr);
}
