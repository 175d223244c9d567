#ifndef QUORVANE_OUTPUT_LINE_H
#define QUORVANE_OUTPUT_LINE_H

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>

// Builds one line of standard output and hands it to std::cout's stream buffer in one sputn,
// followed by a flush. The bytes and flush points are those of writing each piece with <<, but a
// line costs one call into the stream however many numbers it holds. A write or flush that fails,
// or that takes less than it was given, sets badbit on std::cout, where the dialogue checks for
// it.
class OutputLine {
public:
  OutputLine() = default;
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
  void end();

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

  static void put(const char* data, std::size_t size);

  char buffer_[1024];
  std::size_t used_ = 0;
};

#endif
