#ifndef QUORVANE_TESTS_DISCARD_STDOUT_H
#define QUORVANE_TESTS_DISCARD_STDOUT_H

#include <cstddef>
#include <iostream>
#include <streambuf>
#include <sys/types.h>

#include "fd_buffers.h"

// Points std::cout, while alive, at the program's own stream buffer with its writes dropped: the
// output takes the path it takes in the program, and every write succeeds, as on a terminal, but
// nothing reaches the kernel. (A null buffer would instead make every write fail.)
class DiscardStdout {
public:
  DiscardStdout() : saved_(std::cout.rdbuf(&buffer_)) {}
  ~DiscardStdout() { std::cout.rdbuf(saved_); }
  DiscardStdout(const DiscardStdout&) = delete;
  DiscardStdout& operator=(const DiscardStdout&) = delete;

private:
  static ssize_t dropWrite(int, const void*, std::size_t size) {
    return static_cast<ssize_t>(size);
  }

  FdOutputBuffer buffer_{1, dropWrite};
  std::streambuf* saved_;
};

#endif
