// SPDX-License-Identifier: MIT
#ifndef QUORVANE_OUTPUT_LINE_H
#define QUORVANE_OUTPUT_LINE_H

#include <charconv>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string_view>

#include "fd_buffers.h"

// Makes buffer the program's standard output for as long as it lives: std::cout writes into it,
// and so does every OutputLine. On the way out it flushes the buffer and puts back whatever was
// standard output before, so one made while another lives takes over until it goes.
class StandardOutput {
public:
  explicit StandardOutput(FdOutputBuffer& buffer);
  ~StandardOutput();
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

private:
  std::streambuf* saved_;
};

// Builds one line of standard output from text and whole numbers, and end() hands it, with its
// newline and its flush, to the FdOutputBuffer that std::cout writes into (StandardOutput), which
// writes it straight from here. Where std::cout writes into no such buffer, the line goes nowhere
// and std::cout goes bad: output with nowhere to go is output that failed. Text goes in as it is,
// and an int or a long long in plain decimal, as std::ostream's
// << writes them; a char or a bool, which would arrive here as a number (',' as 44, true as 1),
// does not compile. A line that fits in kCapacity bytes costs the buffer one call. While a longer
// one is built, what the builder holds goes on to the buffer, unflushed, whenever the next piece
// would not fit beside it, and a piece longer than kCapacity goes on by itself; the one flush is
// still at end(). Failures are the buffer's: see FdOutputBuffer::failed(), and Console for what
// ends the program.
class OutputLine {
public:
  static constexpr std::size_t kCapacity = 1024;

  // Writes to standard output as it is now; it must stay so while the builder lives.
  OutputLine() : target_(dynamic_cast<FdOutputBuffer*>(std::cout.rdbuf())) {}
  OutputLine(const OutputLine&) = delete;
  OutputLine& operator=(const OutputLine&) = delete;

  OutputLine& operator<<(std::string_view text) {
    if (text.size() > kCapacity - used_) {
      spill();
      if (text.size() > kCapacity) {
        put(text.data(), text.size());
        return *this;
      }
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
    return *this;
  }

  // A string literal would otherwise take the conversion to bool over the one to string_view.
  OutputLine& operator<<(const char* text) { return *this << std::string_view(text); }
  OutputLine& operator<<(int number) { return appendNumber(number); }
  OutputLine& operator<<(long long number) { return appendNumber(number); }
  OutputLine& operator<<(char) = delete;
  OutputLine& operator<<(signed char) = delete;
  OutputLine& operator<<(unsigned char) = delete;
  OutputLine& operator<<(bool) = delete;

  // Ends the line: a newline, then a flush. The builder is then empty and can take the next.
  // Every diagnostic and the listing's heading end here, so it stays small enough to be inlined.
  void end() {
    if (used_ == kCapacity) {
      spill();
    }
    buffer_[used_++] = '\n';
    putWholeLine(buffer_, used_);
    used_ = 0;
  }

  // Writes a whole line that already ends in its line end straight from data, with its flush;
  // the builder must be empty.
  void putWholeLine(const char* data, std::size_t size) {
    if (target_ == nullptr) {
      lose();
      return;
    }
    target_->putAndFlush(data, size);
  }

private:
  static constexpr std::size_t kNumberDigits = 20; // "-9223372036854775808"

  template <typename Integer> OutputLine& appendNumber(Integer number) {
    if (kCapacity - used_ < kNumberDigits) {
      spill();
    }
    used_ = static_cast<std::size_t>(
        std::to_chars(buffer_ + used_, buffer_ + kCapacity, number).ptr - buffer_);
    return *this;
  }

  // Passes what the builder holds on to the buffer, unflushed, to make room.
  void spill() {
    put(buffer_, used_);
    used_ = 0;
  }

  // Passes size bytes at data on to the buffer, unflushed.
  void put(const char* data, std::size_t size) {
    if (target_ == nullptr) {
      lose();
      return;
    }
    target_->sputn(data, static_cast<std::streamsize>(size));
  }

  // Marks std::cout bad, for output that has no buffer to go to.
  static void lose() { std::cout.setstate(std::ios::badbit); }

  FdOutputBuffer* target_;
  char buffer_[kCapacity];
  std::size_t used_ = 0;
};

#endif
