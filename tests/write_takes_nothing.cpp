// SPDX-License-Identifier: MIT
// Preloaded into the real program (LD_PRELOAD): from the third write(2) on standard output on,
// each takes nothing and returns 0, as a device that accepts no more may, with errno left at
// EAGAIN by some earlier call. A program that trusted errno here would wait for room forever;
// one that retried would spin. Every other write goes to the kernel as usual.
#include <cerrno>
#include <cstddef>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
  static int standardOutputWrites = 0;
  if (fd == STDOUT_FILENO && ++standardOutputWrites >= 3) {
    errno = EAGAIN;
    return 0;
  }
  return ::syscall(SYS_write, fd, data, size);
}
