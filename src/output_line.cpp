// SPDX-License-Identifier: MIT
#include "output_line.h"

#include <iostream>

namespace {

FdOutputBuffer* g_current = nullptr;

// Standard output while none is installed: every write goes to descriptor -1 and fails with
// EBADF, as to a descriptor that was closed, so nothing reaches any descriptor.
char g_nowherePending[1];
FdOutputBuffer g_nowhere(-1, g_nowherePending, sizeof g_nowherePending);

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

FdOutputBuffer& StandardOutput::current() { return g_current != nullptr ? *g_current : g_nowhere; }
