// SPDX-License-Identifier: MIT
// Writes the piped input of one benchmark session to standard output.
//
//   quorvane-workload path|dense|wide|mixed
//
//   path:  2000 vertices, the path 0-1-...-1999 edge by edge, then its first 500 edges again;
//   dense: 120 vertices, every pair once in a shuffled order, so that lists grow long;
//   wide:  200000 vertices and 40 random edges, so that most listing lines are empty;
//   mixed: 30 vertices and 300 random pairs, some of them out of range, self-loops or duplicates:
//          small, for checking that two programs agree on every kind of line.
// The same shape always gives the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace {

// A fixed generator and plain modulo keep the output identical across standard libraries.
std::uint32_t below(std::mt19937& random, std::uint32_t bound) { return random() % bound; }

void writePair(int a, int b) { std::printf("%d %d\n", a, b); }

} // namespace

int main(int argc, char** argv) {
  const char* shape = argc == 2 ? argv[1] : "";
  std::mt19937 random(20261220);
  if (std::strcmp(shape, "path") == 0) {
    std::printf("2000\n");
    for (int v = 0; v + 1 < 2000; ++v) {
      writePair(v, v + 1);
    }
    for (int v = 0; v < 500; ++v) {
      writePair(v, v + 1);
    }
  } else if (std::strcmp(shape, "dense") == 0) {
    const int n = 120;
    std::vector<std::pair<int, int>> pairs;
    for (int a = 0; a < n; ++a) {
      for (int b = a + 1; b < n; ++b) {
        pairs.emplace_back(a, b);
      }
    }
    for (std::size_t i = pairs.size() - 1; i > 0; --i) {
      std::swap(pairs[i], pairs[below(random, static_cast<std::uint32_t>(i + 1))]);
    }
    std::printf("%d\n", n);
    for (const auto& [a, b] : pairs) {
      writePair(a, b);
    }
  } else if (std::strcmp(shape, "wide") == 0) {
    const std::uint32_t n = 200000;
    std::printf("%u\n", n);
    for (int edge = 0; edge < 40; ++edge) {
      const auto a = static_cast<int>(below(random, n));
      auto b = static_cast<int>(below(random, n - 1));
      writePair(a, b >= a ? b + 1 : b);
    }
  } else if (std::strcmp(shape, "mixed") == 0) {
    const int n = 30;
    std::printf("%d\n", n);
    for (int pair = 0; pair < 300; ++pair) {
      // From -2 to n + 1, so that both ends of the range are passed now and then.
      writePair(static_cast<int>(below(random, n + 4)) - 2,
                static_cast<int>(below(random, n + 4)) - 2);
    }
  } else {
    (void)std::fprintf(stderr, "usage: quorvane-workload path|dense|wide|mixed\n");
    return 2;
  }
  return 0;
}
