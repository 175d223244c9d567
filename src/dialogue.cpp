// SPDX-License-Identifier: MIT
#include "dialogue.h"

#include <iostream>
#include <limits>

#include "graph.h"
#include "output_line.h"

namespace {

// True once standard input can yield nothing more. A read error never gets here: the console
// ends the program at the read that failed.
bool inputOver() { return std::cin.eof(); }

// Returns the next whole number on standard input, asking again after anything else. When input
// ends first, it returns 0 and leaves std::cin failed, which is how the caller learns of the end;
// it never reads again once a read has found the end.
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

} // namespace

int runDialogue() {
  std::cout << "Quorvane \n";
  int N = 5;
  std::cout << " How many nodes do you want in your graph(ex: 10)? ";
  // Read as typed, with no retry: letters give 0, and input that ends early keeps the 5. A count
  // the graph cannot be built with is refused below, once the note has shown it.
  std::cin >> N;
  const long long highestId = static_cast<long long>(N) - 1;
  {
    OutputLine note;
    note << "NOTE: All vertex IDs must be from zero to " << highestId << " (inclusive)";
    note.end();
  }

  Graph g(N);
  if (g.reportRefusal()) {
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
  }
  // The prompt's line is ended, so that whatever comes next starts on a line of its own.
  OutputLine().end();
  return 0;
}
