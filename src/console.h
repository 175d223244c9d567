// SPDX-License-Identifier: MIT
#ifndef QUORVANE_CONSOLE_H
#define QUORVANE_CONSOLE_H

#include <cstddef>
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
// read is still what is reported, since it failed first (unless the write raised SIGPIPE at its
// default, which ends the program as it ends any filter). REASON is the error of the call that
// failed, recorded as it failed. Each line goes to standard error in one write(2), waiting for
// room on a descriptor that is non-blocking.
//
// Before anything is read or written, SIGXFSZ is ignored, whatever the program inherited, so that
// a write past a file-size limit fails with EFBIG and is reported like any other failed write
// instead of killing the program without a word; SIGPIPE is left as it was inherited. The stack
// the session needs is touched then too, so that a stack limit too tight for it ends the program
// there, by SIGSEGV before any input is taken or output given, and never halfway through a pass.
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

private:
  // The buffers' failure handlers, given the console as their context; both end the process.
  static void outputFailed(void* console, int error);
  static void inputFailed(void* console, int error);

  // Ignores SIGXFSZ and touches the session's stack as it is made. It is the first member, so
  // that no write, not even the line that reports missing storage, happens before.
  class ProcessSetup {
  public:
    ProcessSetup();
  };

  // Both buffers' bytes, from the heap. It comes before the buffers, so that the bytes are released
  // after the buffers, and after the last flush on the way out.
  class Storage {
  public:
    // The input buffer's bytes, then the output buffer's, in one block.
    static constexpr std::size_t kInputBytes = FdInputBuffer::kCapacity;
    static constexpr std::size_t kOutputBytes = FdOutputBuffer::kCapacity;

    Storage();
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    char* input() const { return bytes_; }
    char* output() const { return bytes_ + kInputBytes; }

  private:
    char* bytes_;
  };

  ProcessSetup processSetup_;
  Storage storage_;
  FdInputBuffer input_;
  FdOutputBuffer output_;
  StandardOutput installed_;
  std::streambuf* savedIn_;
  // The error of the read that failed, once one has: from then on, that read is what a failure
  // reports, since it came first.
  int readError_ = 0;
};

#endif
