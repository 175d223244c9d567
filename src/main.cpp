// SPDX-License-Identifier: MIT
#include <cstring>
#include <iostream>
#include <limits>
#include <streambuf>
#include <unistd.h>

#include "fd_buffers.h"
#include "graph.h"
#include "output_line.h"

namespace {

// Puts std::cin and std::cout on buffers of our own over descriptors 0 and 1 for as long as it
// lives. They wait out a descriptor that is non-blocking, and tell a failure from the end of
// input. It must be an automatic object of main: on the way out it flushes and puts the
// library's buffers back, so that nothing is left for the library's own last flush of std::cout
// to find in a buffer that no longer exists. The std::exit taken when memory runs out leaves
// main's frame alive, and every line is flushed at its end, so nothing is lost there either.
//
// The buffers' bytes are in static storage, there being one of each per process: inside this
// object they would put 128 KiB on main's stack, and a tight stack limit would crash the program
// before its first word.
class StandardStreams {
public:
  StandardStreams() : savedIn_(std::cin.rdbuf(&input_)) { standardInput_ = &input_; }
  ~StandardStreams() {
    standardInput_ = nullptr;
    std::cin.rdbuf(savedIn_);
  }
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

  // True once reading standard input failed with an error rather than reaching its end.
  bool readFailed() const { return input_.failed(); }
  // True once standard output stopped taking data; everything after that was discarded.
  bool writeFailed() const { return output_.failed(); }
  // The errno with which each failed, or 0 while it has not.
  int readError() const { return input_.error(); }
  int writeError() const { return output_.error(); }

  // True when the number just extracted from std::cin ran into a failed read, not into a
  // delimiter or the end of input: its digits may have gone on, so it is not what was typed.
  static bool numberCutShort() {
    return std::cin.eof() && standardInput_ != nullptr && standardInput_->failed();
  }

private:
  inline static FdInputBuffer::Storage inputStorage_;
  inline static FdOutputBuffer::Storage outputStorage_;
  inline static const FdInputBuffer* standardInput_ = nullptr;

  FdInputBuffer input_{STDIN_FILENO, inputStorage_};
  FdOutputBuffer output_{STDOUT_FILENO, outputStorage_};
  StandardOutput installed_{output_};
  std::streambuf* savedIn_;
};

// True once standard input can yield nothing more: it hit its end or a read error.
bool inputOver() { return std::cin.eof() || std::cin.bad(); }

// Writes, on standard error, the one line that says a standard stream failed, and why.
void reportStreamFailure(const char* stream, int error) {
  std::cerr << "quorvane: cannot " << stream << ": " << std::strerror(error) << ". Abort.\n";
}

// Writes the line that says standard output stopped taking data, if it did; returns whether it
// did.
bool reportWriteFailure(const StandardStreams& streams) {
  if (!streams.writeFailed()) {
    return false;
  }
  reportStreamFailure("write to standard output", streams.writeError());
  return true;
}

} // namespace

// Returns the next whole number on standard input, asking again after anything else. When input
// ends first, or a read error cuts the number short, it returns 0 and leaves std::cin failed,
// which is how the caller learns of the end.
int getIntegerInput() {
  int num = 0;
  std::cin >> num;
  while (std::cin.fail()) {
    if (inputOver()) {
      return 0;
    }
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    if (inputOver()) {
      // The bad text ran to the end of input, so there is no line left to retry on.
      std::cin.setstate(std::ios::failbit);
      return 0;
    }
    std::cout << "That's not an integer - please try again: ";
    std::cin >> num;
  }
  if (StandardStreams::numberCutShort()) {
    std::cin.setstate(std::ios::failbit);
    return 0;
  }
  return num;
}

int main() {
  const StandardStreams streams;
  std::cout << "Quorvane \n";
  int N = 5;
  std::cout << " How many nodes do you want in your graph(ex: 10)? ";
  // Read as typed, with no retry: letters give 0, and input that ends early keeps the 5. A count
  // the graph cannot be built with is refused below, once the note has shown it.
  std::cin >> N;
  if (StandardStreams::numberCutShort()) {
    // Taken as input that ended before the count, since that is all that surely arrived.
    N = 5;
    std::cin.setstate(std::ios::failbit);
  }
  const long long highestId = static_cast<long long>(N) - 1;
  {
    OutputLine note;
    note << "NOTE: All vertex IDs must be from zero to " << highestId << " (inclusive)";
    note.end();
  }

  Graph g(N);
  if (g.vertexCount() != N) {
    reportUnusableVertexCount(N);
    reportWriteFailure(streams);
    return 1;
  }
  if (reportWriteFailure(streams)) {
    return 1;
  }

  for (;;) {
    std::cout << "\nEnter 2 vertex IDs (an edge pair), each between 0 and " << highestId
              << " (separated by a space, then return): ";
    const int x = getIntegerInput();
    if (std::cin.fail()) {
      break;
    }
    const int y = getIntegerInput();
    if (std::cin.fail()) {
      break;
    }
    g.addEdge(x, y);
    g.printAdj();
    if (reportWriteFailure(streams)) {
      return 1;
    }
  }
  // Input ended: finish the pending prompt's line so a shell prompt starts on a line of its own.
  OutputLine().end();
  if (reportWriteFailure(streams)) {
    return 1;
  }
  if (streams.readFailed()) {
    reportStreamFailure("read standard input", streams.readError());
    return 1;
  }
  return 0;
}
