#include <iostream>
#include <limits>

#include "graph.h"

namespace {

// True once standard input can yield nothing more: it hit its end or a read error.
bool inputOver() { return std::cin.eof() || std::cin.bad(); }

// Reports a standard output that stopped taking data; returns whether it did.
bool outputFailed() {
  if (std::cout) {
    return false;
  }
  std::cerr << "quorvane: cannot write to standard output. Abort." << std::endl;
  return true;
}

} // namespace

// Returns the next whole number on standard input, asking again after anything else. When input
// ends first it returns 0 and leaves std::cin failed, which is how the caller learns of the end.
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
  return num;
}

int main() {
  // Only the iostreams touch standard input and output, so they need not stay in step with C
  // stdio. Dropping that makes every flush one write(2) straight from std::cout's own buffer.
  std::ios::sync_with_stdio(false);
  std::cout << "Quorvane \n";
  int N = 5;
  std::cout << " How many nodes do you want in your graph(ex: 10)? ";
  // Deliberately unvalidated: letters give 0, and input that ends early keeps the 5.
  std::cin >> N;
  const long long highestId = static_cast<long long>(N) - 1;
  std::cout << "NOTE: All vertex IDs must be from zero to " << highestId << " (inclusive)"
            << std::endl;

  Graph g(N);
  if (N < 0) {
    std::cout << "Graph: vertex count " << N << " is negative. Abort." << std::endl;
    outputFailed();
    return 1;
  }
  if (g.vertexCount() != N) {
    reportNoMemoryForVertices(N);
    outputFailed();
    return 1;
  }
  if (outputFailed()) {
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
    if (outputFailed()) {
      return 1;
    }
  }
  // Input ended: finish the pending prompt's line so a shell prompt starts on a line of its own.
  std::cout << std::endl;
  return outputFailed() ? 1 : 0;
}
