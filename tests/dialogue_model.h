// SPDX-License-Identifier: MIT
#ifndef QUORVANE_TESTS_DIALOGUE_MODEL_H
#define QUORVANE_TESTS_DIALOGUE_MODEL_H

#include <climits>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "transcript.h"

// A second, plain statement of the whole dialogue, for differential tests: what the program must
// write for a given input, and its exit status, worked out from the dialogue's texts
// (transcript.h) and the standard streams' rules for reading a number, with a vector of vectors
// for the graph. It shares no code with the program, so that a fault in one is a difference
// between the two.
namespace model {

// A formatted extraction of an int from all of input, as std::istream's operator>> makes it in
// the classic locale, with the stream's end-of-file and failed states.
class NumberReader {
public:
  explicit NumberReader(const std::string& input) : input_(input) {}

  bool failed() const { return failed_; }
  bool ended() const { return ended_; }
  void clear() { failed_ = ended_ = false; }

  // Skips whitespace, then reads an optional sign and decimal digits. Stores 0 when there is no
  // digit, the nearest limit for a number out of range (failing in both cases), and nothing
  // when input ends before anything but whitespace, or the stream had already failed or ended.
  void read(int* value) {
    if (failed_ || ended_) {
      failed_ = true;
      return;
    }
    while (at_ < input_.size() && isSpace(input_[at_])) {
      ++at_;
    }
    if (at_ == input_.size()) {
      failed_ = ended_ = true;
      return;
    }
    bool negative = false;
    if (input_[at_] == '+' || input_[at_] == '-') {
      negative = input_[at_] == '-';
      ++at_;
    }
    long long magnitude = 0;
    bool anyDigit = false;
    while (at_ < input_.size() && input_[at_] >= '0' && input_[at_] <= '9') {
      anyDigit = true;
      // Past this, the number is out of range whatever digits follow.
      if (magnitude <= LLONG_MAX / 100) {
        magnitude = magnitude * 10 + (input_[at_] - '0');
      }
      ++at_;
    }
    ended_ = at_ == input_.size();
    const long long number = negative ? -magnitude : magnitude;
    if (!anyDigit) {
      failed_ = true;
      *value = 0;
    } else if (number < INT_MIN) {
      failed_ = true;
      *value = INT_MIN;
    } else if (number > INT_MAX) {
      failed_ = true;
      *value = INT_MAX;
    } else {
      *value = static_cast<int>(number);
    }
  }

  // Throws away input up to and including the next newline, or to the end.
  void skipLine() {
    while (at_ < input_.size()) {
      if (input_[at_++] == '\n') {
        return;
      }
    }
    ended_ = true;
  }

private:
  static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  }

  const std::string& input_;
  std::size_t at_ = 0;
  bool failed_ = false;
  bool ended_ = false;
};

struct Outcome {
  int vertexCount; // as the count was read
  std::string out;
  int status;
};

// The count alone, as the program reads it: what the session's graph will have.
inline int vertexCountOf(const std::string& input) {
  NumberReader reader(input);
  int count = 5;
  reader.read(&count);
  return count;
}

// What the program writes for input, and its exit status, for a count that the machine has the
// memory for.
inline Outcome run(const std::string& input) {
  using namespace transcript;
  NumberReader reader(input);
  Outcome outcome{5, countPrompt(), 0};
  reader.read(&outcome.vertexCount);
  const int count = outcome.vertexCount;
  std::string& out = outcome.out;
  out += note(count);
  if (count < 0) {
    out += "Graph: vertex count " + std::to_string(count) + " is negative. Abort.\n";
    outcome.status = 1;
    return outcome;
  }

  // An ID, asking again after anything that is not one; false once input has ended.
  const auto readId = [&reader, &out](int* id) {
    reader.read(id);
    while (reader.failed()) {
      if (reader.ended()) {
        return false;
      }
      reader.clear();
      reader.skipLine();
      if (reader.ended()) {
        return false;
      }
      out += kRetry;
      reader.read(id);
    }
    return true;
  };
  const auto isVertex = [count](int v) { return v >= 0 && v < count; };
  const auto pair = [](int a, int b) { return std::to_string(a) + ", " + std::to_string(b); };

  Lists lists(static_cast<std::size_t>(count));
  for (;;) {
    out += edgePrompt(count);
    int a = 0;
    int b = 0;
    if (!readId(&a) || !readId(&b)) {
      break;
    }
    if (!isVertex(a) || !isVertex(b)) {
      out += "AddEdge: edge " + pair(a, b) + "is out of bounds 0, " + std::to_string(count - 1) +
             ". Abort.\n";
    } else if (a == b) {
      out += "AddEdge: edge " + pair(a, b) + "is a self-referencing loop. Abort.\n";
    } else {
      for (const auto& [from, to] : {std::pair<int, int>{a, b}, std::pair<int, int>{b, a}}) {
        std::vector<int>& list = lists[static_cast<std::size_t>(from)];
        bool present = false;
        for (const int id : list) {
          present = present || id == to;
        }
        if (present) {
          out += "addAdj(): duplicate adjacency " + std::to_string(to) + " already exists for " +
                 std::to_string(from) + ". Ignorning add for " + std::to_string(to) + "\n";
        } else {
          list.push_back(to);
        }
      }
    }
    out += listing(lists);
  }
  out += "\n";
  return outcome;
}

} // namespace model

#endif
