// SPDX-License-Identifier: MIT
#include "output_line.h"

#include <iostream>

// Redirects std::cout by swapping its buffer; each rdbuf swap also clears its error state.
StandardOutput::StandardOutput(FdOutputBuffer& buffer) : saved_(std::cout.rdbuf(&buffer)) {}

StandardOutput::~StandardOutput() {
  // Must precede the swap, or the flush would reach saved_ instead.
  std::cout.flush();
  std::cout.rdbuf(saved_);
}
