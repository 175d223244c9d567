#ifndef QUORVANE_OUTPUT_LINE_H
#define QUORVANE_OUTPUT_LINE_H

#include <charconv>
#include <cstddef>
#include <cstring>
#include <streambuf>
#include <string_view>

#include "fd_buffers.h"

// Builds one line of standard output and hands it, with its flush, to std::cout's stream buffer:
// the program's own FdOutputBuffer writes it straight from here, any other buffer gets it in one
// sputn followed by pubsync. The bytes and flush points are those of writing each piece with <<,
// but a line costs one call however many numbers it holds. A write or flush that fails, or that
// takes less than it was given, sets badbit on std::cout, where the dialogue checks for it.
class OutputLine {
public:
  // Writes to the stream buffer that std::cout has now; it must keep it while the builder lives.
  OutputLine();
  OutputLine(const OutputLine&) = delete;
  OutputLine& operator=(const OutputLine&) = delete;

  OutputLine& operator<<(std::string_view text) {
    if (text.size() > sizeof buffer_ - used_) {
      spill();
      if (text.size() > sizeof buffer_) {
        put(text.data(), text.size());
        return *this;
      }
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
    return *this;
  }

  OutputLine& operator<<(int number) { return appendNumber(number); }
  OutputLine& operator<<(long long number) { return appendNumber(number); }

  // Ends the line: a newline, then a flush. The builder is then empty and can take the next.
  // Every listing line ends here, so the common case stays small enough to be inlined.
  void end() {
    if (used_ == sizeof buffer_) {
      spill();
    }
    buffer_[used_++] = '\n';
    if (fdTarget_ == nullptr) {
      flushThroughStream();
      return;
    }
    // The program's own buffer writes the line straight from here. That spares a copy, which
    // with lines of a few bytes costs as much as building them.
    if (!fdTarget_->putAndFlush(buffer_, used_)) {
      markFailed();
    }
    used_ = 0;
  }

private:
  static constexpr std::size_t kNumberDigits = 20; // "-9223372036854775808"

  template <typename Integer> OutputLine& appendNumber(Integer number) {
    if (sizeof buffer_ - used_ < kNumberDigits) {
      spill();
    }
    used_ = static_cast<std::size_t>(
        std::to_chars(buffer_ + used_, buffer_ + sizeof buffer_, number).ptr - buffer_);
    return *this;
  }

  void spill() {
    put(buffer_, used_);
    used_ = 0;
  }

  void put(const char* data, std::size_t size);
  // Hands the line to the stream buffer and flushes it, for buffers other than our own.
  void flushThroughStream();
  // Records in std::cout's state that output failed.
  static void markFailed();

  // Where std::cout's bytes go; fdTarget_ is the same buffer when it is the program's own, which
  // can write a line straight from here.
  std::streambuf* target_;
  FdOutputBuffer* fdTarget_;
  char buffer_[1024];
  std::size_t used_ = 0;
};

#endif
