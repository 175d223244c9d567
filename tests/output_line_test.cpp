// OutputLine over a stream buffer that takes only so much, or whose flush fails: either way the
// failure must reach std::cout's state, since that is where the dialogue looks for it.
#include "output_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <streambuf>
#include <string>

namespace {

// Stands in for std::cout's buffer while alive: keeps at most `capacity` bytes, refusing the
// rest of any write that would pass it, and answers every flush with `syncResult`.
class LimitedStdout : private std::streambuf {
public:
  LimitedStdout(std::size_t capacity, int syncResult)
      : capacity_(capacity), syncResult_(syncResult), saved_(std::cout.rdbuf(this)) {}
  ~LimitedStdout() override {
    std::cout.rdbuf(saved_);
    std::cout.clear();
  }
  LimitedStdout(const LimitedStdout&) = delete;
  LimitedStdout& operator=(const LimitedStdout&) = delete;

  const std::string& text() const { return text_; }
  int flushes() const { return flushes_; }

private:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof()) || text_.size() >= capacity_) {
      return traits_type::eof();
    }
    text_.push_back(traits_type::to_char_type(ch));
    return ch;
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    const std::size_t taken = std::min(static_cast<std::size_t>(size), capacity_ - text_.size());
    text_.append(data, taken);
    return static_cast<std::streamsize>(taken);
  }
  int sync() override {
    ++flushes_;
    return syncResult_;
  }

  std::size_t capacity_;
  int syncResult_;
  std::string text_;
  int flushes_ = 0;
  std::streambuf* saved_;
};

struct LineCase {
  const char* name;
  std::size_t capacity;
  int syncResult;
  bool fails;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class OutputLineTest : public ::testing::TestWithParam<LineCase> {};

// A line of 2001 bytes: longer than the builder's own buffer, so it reaches the stream in more
// than one piece, and a refusal can come in the middle of the line.
TEST_P(OutputLineTest, AShortWriteOrAFailedFlushMarksStdoutBad) {
  const LineCase& c = GetParam();
  std::string expected;
  LimitedStdout out(c.capacity, c.syncResult);
  {
    OutputLine line;
    for (int i = 0; i < 500; ++i) {
      line << i % 10 << ", "
           << "-";
      expected += std::to_string(i % 10) + ", -";
    }
    line.end();
  }
  expected += '\n';
  EXPECT_EQ(out.text(), expected.substr(0, c.capacity));
  EXPECT_EQ(out.flushes(), 1);
  EXPECT_EQ(std::cout.bad(), c.fails);
}

INSTANTIATE_TEST_SUITE_P(Buffers, OutputLineTest,
                         ::testing::Values(LineCase{"TakesEverything", 1 << 20, 0, false},
                                           LineCase{"RefusesInTheMiddle", 1500, 0, true},
                                           LineCase{"RefusesTheLineEnd", 2000, 0, true},
                                           LineCase{"FlushFails", 1 << 20, -1, true}),
                         [](const ::testing::TestParamInfo<LineCase>& param) {
                           return std::string(param.param.name);
                         });

} // namespace
