// SPDX-License-Identifier: MIT
#ifndef QUORVANE_TESTS_TRANSCRIPT_H
#define QUORVANE_TESTS_TRANSCRIPT_H

#include <string>
#include <utility>
#include <vector>

// Builders for the exact bytes of a dialogue, so that tests can state long outputs briefly.
namespace transcript {

using Lists = std::vector<std::vector<int>>;

inline const std::string kRetry = "That's not an integer - please try again: ";
// The listing's heading line, with the blank line before it.
inline const std::string kHeading = "\nAdjacencies: All Vertices and their respective adj lists:\n";

// The line on standard error that reports a failed standard stream, with the kernel's reason.
inline std::string writeFailed(const std::string& reason) {
  return "quorvane: cannot write to standard output: " + reason + ". Abort.\n";
}
inline std::string readFailed(const std::string& reason) {
  return "quorvane: cannot read standard input: " + reason + ". Abort.\n";
}

inline std::string countPrompt() {
  return "Quorvane \n How many nodes do you want in your graph(ex: 10)? ";
}

inline std::string note(long long vertexCount) {
  return "NOTE: All vertex IDs must be from zero to " + std::to_string(vertexCount - 1) +
         " (inclusive)\n";
}

inline std::string edgePrompt(long long vertexCount) {
  return "\nEnter 2 vertex IDs (an edge pair), each between 0 and " +
         std::to_string(vertexCount - 1) + " (separated by a space, then return): ";
}

inline std::string listing(const Lists& lists) {
  std::string text = kHeading;
  for (std::size_t v = 0; v < lists.size(); ++v) {
    text += std::to_string(v) + ": ";
    for (int id : lists[v]) {
      text += std::to_string(id) + ", ";
    }
    text += '\n';
  }
  return text;
}

// The whole output of a session that gives vertexCount and then pairs, each a new edge between
// two vertices, and then ends its input.
inline std::string acceptedSession(int vertexCount, const std::vector<std::pair<int, int>>& pairs) {
  Lists lists(static_cast<std::size_t>(vertexCount));
  std::string text = countPrompt() + note(vertexCount);
  for (const auto& [a, b] : pairs) {
    lists[static_cast<std::size_t>(a)].push_back(b);
    lists[static_cast<std::size_t>(b)].push_back(a);
    text += edgePrompt(vertexCount) + listing(lists);
  }
  return text + edgePrompt(vertexCount) + "\n";
}

} // namespace transcript

#endif
