// SPDX-License-Identifier: MIT
#ifndef QUORVANE_TESTS_STDOUT_DOUBLES_H
#define QUORVANE_TESTS_STDOUT_DOUBLES_H

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fd_buffers.h"
#include "output_cap.h"
#include "output_line.h"

// Stand-ins for standard output. Each installs, while alive, the program's own FdOutputBuffer as
// standard output, with only its write(2) replaced: the output takes exactly the path it takes in
// the program, and each write that reaches the stand-in is one flush. An output buffer makes none
// of the calls that only reading needs, so those are left empty.

// Keeps what is written, up to a capacity; past it, a write takes what still fits and the next
// fails with ENOSPC, as a full disk would. One made while another lives takes over standard
// output until it goes. Output past kOutputCap means the code under test is looping: the process
// then ends at once with "output cap reached", instead of filling the machine's memory.
class CaptureStdout {
public:
  explicit CaptureStdout(std::size_t capacity = static_cast<std::size_t>(-1))
      : capacity_(capacity), outer_(active_) {
    active_ = this;
  }
  ~CaptureStdout() {
    std::cout.flush(); // while the bytes still have somewhere to go
    active_ = outer_;
  }
  CaptureStdout(const CaptureStdout&) = delete;
  CaptureStdout& operator=(const CaptureStdout&) = delete;

  // Everything written so far; reading it does not clear it.
  const std::string& text() const { return text_; }
  // The same text with a '|' after each write, that is at every flush.
  std::string withFlushes() const {
    std::string marked;
    std::size_t from = 0;
    for (const std::size_t at : writeEnds_) {
      marked.append(text_, from, at - from).push_back('|');
      from = at;
    }
    return marked.append(text_, from, std::string::npos);
  }
  const FdOutputBuffer& buffer() const { return buffer_; }

private:
  static ssize_t captureWrite(int, const void* data, std::size_t size) {
    CaptureStdout& self = *active_;
    if (self.text_.size() + size > kOutputCap) {
      (void)std::fprintf(stderr, "Failure: output cap reached: more than %zu MiB written\n",
                         kOutputCap >> 20);
      (void)std::fflush(nullptr);
      std::_Exit(1);
    }
    const std::size_t room = self.capacity_ - self.text_.size();
    if (room == 0) {
      errno = ENOSPC;
      return -1;
    }
    const std::size_t taken = size < room ? size : room;
    self.text_.append(static_cast<const char*>(data), taken);
    self.writeEnds_.push_back(self.text_.size());
    return static_cast<ssize_t>(taken);
  }
  static constexpr SystemCalls kCalls{captureWrite, ::read, ::poll, nullptr, nullptr, nullptr};

  inline static CaptureStdout* active_ = nullptr;
  std::size_t capacity_;
  CaptureStdout* outer_;
  std::string text_;
  std::vector<std::size_t> writeEnds_;
  std::vector<char> storage_ = std::vector<char>(FdOutputBuffer::kCapacity);
  FdOutputBuffer buffer_{STDOUT_FILENO, storage_.data(), storage_.size(), kCalls};
  StandardOutput installed_{buffer_};
};

// Drops everything written, and every write succeeds, as on a terminal, but nothing reaches the
// kernel.
class DiscardStdout {
public:
  DiscardStdout() = default;
  DiscardStdout(const DiscardStdout&) = delete;
  DiscardStdout& operator=(const DiscardStdout&) = delete;

private:
  static ssize_t dropWrite(int, const void*, std::size_t size) {
    return static_cast<ssize_t>(size);
  }
  static constexpr SystemCalls kCalls{dropWrite, ::read, ::poll, nullptr, nullptr, nullptr};

  std::vector<char> storage_ = std::vector<char>(FdOutputBuffer::kCapacity);
  FdOutputBuffer buffer_{STDOUT_FILENO, storage_.data(), storage_.size(), kCalls};
  StandardOutput installed_{buffer_};
};

// Drops everything written, as DiscardStdout does, but counts the writes, and among them those
// that are exactly one text: a listing of a billion lines can be checked for one of them without
// being kept.
class CountStdout {
public:
  explicit CountStdout(std::string wanted) : wanted_(std::move(wanted)), outer_(active_) {
    active_ = this;
  }
  ~CountStdout() { active_ = outer_; }
  CountStdout(const CountStdout&) = delete;
  CountStdout& operator=(const CountStdout&) = delete;

  long long writes() const { return writes_; }
  long long matches() const { return matches_; }

private:
  static ssize_t countWrite(int, const void* data, std::size_t size) {
    CountStdout& self = *active_;
    ++self.writes_;
    if (size == self.wanted_.size() &&
        self.wanted_.compare(0, size, static_cast<const char*>(data), size) == 0) {
      ++self.matches_;
    }
    return static_cast<ssize_t>(size);
  }
  static constexpr SystemCalls kCalls{countWrite, ::read, ::poll, nullptr, nullptr, nullptr};

  inline static CountStdout* active_ = nullptr;
  std::string wanted_;
  CountStdout* outer_;
  long long writes_ = 0;
  long long matches_ = 0;
  std::vector<char> storage_ = std::vector<char>(FdOutputBuffer::kCapacity);
  FdOutputBuffer buffer_{STDOUT_FILENO, storage_.data(), storage_.size(), kCalls};
  StandardOutput installed_{buffer_};
};

#endif
