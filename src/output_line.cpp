// SPDX-License-Identifier: MIT
#include "output_line.h"

#include <cerrno>
#include <iostream>

namespace {

FdOutputBuffer* g_current = nullptr;

ssize_t refuseWrite(int, const void*, std::size_t) {
  errno = EBADF;
  return -1;
}

int refusePoll(pollfd*, nfds_t, int) {
  errno = EBADF;
  return -1;
}

ssize_t refuseRead(int, void*, std::size_t) {
  errno = EBADF;
  return -1;
}

} // namespace

StandardOutput::StandardOutput(FdOutputBuffer& buffer)
    : savedCurrent_(g_current), savedStreamBuffer_(std::cout.rdbuf(&buffer)) {
  g_current = &buffer;
}

StandardOutput::~StandardOutput() {
  std::cout.flush();
  std::cout.rdbuf(savedStreamBuffer_);
  g_current = savedCurrent_;
}

FdOutputBuffer& StandardOutput::current() {
  if (g_current != nullptr) {
    return *g_current;
  }
  // Makes no system call at all: every write is refused as if the descriptor were closed.
  static constexpr SystemCalls kNowhere{refuseWrite, refuseRead, refusePoll};
  static char pending[1];
  static FdOutputBuffer nowhere(-1, pending, sizeof pending, kNowhere);
  return nowhere;
}
