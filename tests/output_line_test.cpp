// SPDX-License-Identifier: MIT
// OutputLine over the program's own output buffer, with standard output captured: the bytes of a
// line at each edge of the builder's capacity, and what arrives when the descriptor fills up in
// the middle of a line.
#include "output_line.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <fcntl.h>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unistd.h>
#include <utility>

#include "case_name.h"
#include "stdout_doubles.h"
#include "watchdog.h"

namespace {

// Whether `line << value` compiles for a value of type T.
template <typename T, typename = void> struct Inserts : std::false_type {};
template <typename T>
struct Inserts<T, std::void_t<decltype(std::declval<OutputLine&>() << std::declval<T>())>>
    : std::true_type {};

// What the builder takes, and what it refuses at compile time because it would not write it as
// std::ostream's << does: a character or a truth value would arrive as a number.
static_assert(Inserts<std::string_view>::value);
static_assert(Inserts<const char*>::value);
static_assert(Inserts<int>::value);
static_assert(Inserts<long long>::value);
static_assert(!Inserts<char>::value);
static_assert(!Inserts<signed char>::value);
static_assert(!Inserts<unsigned char>::value);
static_assert(!Inserts<bool>::value);

constexpr std::size_t kCapacity = OutputLine::kCapacity;

// Writes each piece to the line and to the text it must produce, so that a row states only its
// pieces.
class LineAndText {
public:
  explicit LineAndText(OutputLine& line) : line_(line) {}
  void text(std::size_t length) {
    std::string piece(length, 'x');
    for (std::size_t i = 0; i < length; i += 10) {
      piece[i] = static_cast<char>('a' + i / 10 % 26); // a shifted or repeated piece shows
    }
    line_ << piece;
    text_ += piece;
  }
  void number(long long value) {
    line_ << value;
    text_ += std::to_string(value);
  }
  const std::string& expected() const { return text_; }

private:
  OutputLine& line_;
  std::string text_;
};

struct BoundaryCase {
  const char* name;
  std::function<void(LineAndText&)> pieces;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

class OutputLineBoundaryTest : public ::testing::TestWithParam<BoundaryCase> {};

// However the pieces meet the end of the builder's buffer, the line comes out whole, in one
// write with its line end.
TEST_P(OutputLineBoundaryTest, WritesTheWholeLineInOneWrite) {
  const Watchdog watchdog;
  const CaptureStdout out;
  std::string expected;
  {
    OutputLine line;
    LineAndText both(line);
    GetParam().pieces(both);
    line.end();
    expected = both.expected() + "\n";
  }
  EXPECT_EQ(out.withFlushes(), expected + "|");
  EXPECT_FALSE(out.buffer().failed());
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, OutputLineBoundaryTest,
    ::testing::Values(BoundaryCase{"LineEndFillsTheBufferExactly",
                                   [](LineAndText& both) { both.text(kCapacity - 1); }},
                      BoundaryCase{"LineEndAfterAFullBuffer",
                                   [](LineAndText& both) { both.text(kCapacity); }},
                      BoundaryCase{"TextThatDoesNotFitWhatIsLeft",
                                   [](LineAndText& both) {
                                     both.text(kCapacity - 24);
                                     both.text(100);
                                   }},
                      BoundaryCase{"TextLongerThanTheBuffer",
                                   [](LineAndText& both) {
                                     both.text(10);
                                     both.text(2 * kCapacity + 5);
                                     both.text(10);
                                   }},
                      BoundaryCase{"MostNegativeNumberJustBeforeTheEnd",
                                   [](LineAndText& both) {
                                     both.text(kCapacity - 15);
                                     both.number(LLONG_MIN);
                                   }},
                      BoundaryCase{"MostNegativeNumberFillsTheBuffer",
                                   [](LineAndText& both) {
                                     both.text(kCapacity - 20);
                                     both.number(LLONG_MIN);
                                   }},
                      BoundaryCase{"IntLimitsAcrossTheEnd",
                                   [](LineAndText& both) {
                                     both.text(kCapacity - 12);
                                     both.number(INT_MIN);
                                     both.number(INT_MAX);
                                   }}),
    CaseName());

struct RoomCase {
  const char* name;
  std::size_t room; // bytes the descriptor takes before it is full
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class OutputLineFullDescriptorTest : public ::testing::TestWithParam<RoomCase> {};

// A line of 2001 bytes, more than the builder holds, on a descriptor that fills up after `room`
// bytes: what arrived is a prefix of the line, and the buffer has failed for good.
TEST_P(OutputLineFullDescriptorTest, KeepsAPrefixAndMarksOutputFailed) {
  const Watchdog watchdog;
  const std::size_t room = GetParam().room;
  const CaptureStdout out(room);
  std::string expected;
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
  ASSERT_LT(room, expected.size());
  EXPECT_EQ(out.text(), expected.substr(0, room));
  EXPECT_TRUE(out.buffer().failed());

  OutputLine more;
  more << "next";
  more.end();
  EXPECT_EQ(out.text(), expected.substr(0, room)) << "a line after the failure got through";
}

INSTANTIATE_TEST_SUITE_P(Room, OutputLineFullDescriptorTest,
                         ::testing::Values(RoomCase{"FullAtOnce", 0},
                                           RoomCase{"FullAfterTheBuildersCapacity", 1500},
                                           RoomCase{"FullOneByteBeforeTheLineEnd", 2000}),
                         CaseName());

// With no buffer installed as standard output, a line goes nowhere and output counts as failed:
// std::cout goes bad, and none of the standard three descriptors, on which a stray write would
// land, gets a byte.
TEST(OutputLineTest, WithNoStandardOutputWritesNothingAndFails) {
  const Watchdog watchdog;
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  int saved[3];
  for (int fd = 0; fd < 3; ++fd) {
    saved[fd] = ::dup(fd);
    ASSERT_GE(saved[fd], 0);
    ASSERT_GE(::dup2(ends[1], fd), 0);
  }
  {
    // A piece longer than the builder holds goes on by itself, and so is lost by itself.
    OutputLine line;
    line << "lost" << std::string(OutputLine::kCapacity + 1, 'x');
    line.end();
  }
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  ::close(ends[1]);
  char byte = 0;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "a byte reached a standard descriptor";
  ::close(ends[0]);
  EXPECT_TRUE(std::cout.bad());
  std::cout.clear();

  // Nor when std::cout has no buffer at all.
  std::streambuf* const installed = std::cout.rdbuf(nullptr);
  {
    OutputLine line;
    line << "lost";
    line.end();
  }
  EXPECT_TRUE(std::cout.bad());
  std::cout.rdbuf(installed);
}

} // namespace
