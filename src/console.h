// SPDX-License-Identifier: MIT
#ifndef QUORVANE_CONSOLE_H
#define QUORVANE_CONSOLE_H

#include <streambuf>

#include "fd_buffers.h"
#include "output_line.h"

// The program's standard input and output, and what their failure does. For as long as it lives,
// std::cin and std::cout read and write descriptors 0 and 1 through buffers of its own, which
// wait out a descriptor that is non-blocking and tell a failure from the end of input, and every
// OutputLine writes through the same output buffer.
//
// A failure of either stream ends the process at once, at the call that failed, with status 1:
// nothing is read or written after it, so that no caller can forget to ask, and a dialogue that
// nobody can see or answer any more does not wait on. A failed write is reported as
// "quorvane: cannot write to standard output: REASON. Abort." on standard error. A failed read
// first ends the line of the prompt it was to answer, as the end of input does, then reports
// "quorvane: cannot read standard input: REASON. Abort."; should that line end fail in turn, the
// write is what is reported, since the prompt's line never arrived. REASON is the error of the
// call that failed, recorded as it failed.
//
// It must be an automatic object of main, made before anything is written: on the way out it
// flushes and puts the library's buffers back, so that nothing is left for the library's own last
// flush of std::cout to find in a buffer that no longer exists. A failure's std::exit leaves
// main's frame, and so the console, alive.
class Console {
public:
  // Takes the buffers' storage from the heap. When there is none to be had, writes
  // "quorvane: not enough memory for standard input and output. Abort." on standard error and
  // exits with status 1.
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Ends the line of the prompt in progress, so that whatever comes next (the shell's prompt, or
  // a failure's line on a terminal) starts on a line of its own.
  static void endPromptLine();

private:
  // Both buffers' bytes, from the heap. It is the first member, so that the bytes are released
  // after the buffers, and after the last flush on the way out.
  class Storage {
  public:
    Storage();
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    char* input() const { return bytes_; }
    char* output() const { return bytes_ + FdInputBuffer::kCapacity; }

  private:
    char* bytes_;
  };

  Storage storage_;
  FdInputBuffer input_;
  FdOutputBuffer output_;
  StandardOutput installed_;
  std::streambuf* savedIn_;
};

#endif
