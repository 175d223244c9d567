// SPDX-License-Identifier: MIT
// Micro-benchmarks of the graph's two hot operations. Standard output goes through the program's
// own stream buffer, as in the program, but its writes are dropped instead of reaching the
// kernel (DiscardStdout), so that only the graph's own work is timed.
#include "graph.h"

#include <benchmark/benchmark.h>

#include "stdout_doubles.h"

namespace {

// addEdge walks the whole list of its first vertex before appending. Re-adding the newest
// neighbour of a vertex with `length` neighbours makes exactly that walk, without growing the
// list, so the time per call should grow linearly with the length.
void BM_AddEdgeWalkingAList(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  Graph g(length + 1);
  for (int v = 1; v <= length; ++v) {
    g.addEdge(0, v);
  }
  DiscardStdout discard;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop idiom
    g.addEdge(0, length); // two duplicate lines, no change
  }
  state.SetComplexityN(length);
}
BENCHMARK(BM_AddEdgeWalkingAList)->RangeMultiplier(4)->Range(4, 16384)->Complexity(benchmark::oN);

// One full listing of `vertices` vertices with `degree` entries each (a circulant graph).
void BM_PrintAdj(benchmark::State& state) {
  const int vertices = static_cast<int>(state.range(0));
  const int steps = static_cast<int>(state.range(1)) / 2; // each step adds one entry per end
  Graph g(vertices);
  for (int v = 0; v < vertices; ++v) {
    for (int step = 1; step <= steps; ++step) {
      g.addEdge(v, (v + step) % vertices);
    }
  }
  DiscardStdout discard;
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop idiom
    g.printAdj();
  }
  // Rates, not their inverses: asking for the inverse means combining two of Counter's flags, and
  // the library's operator| for that casts to a value that is none of the enumerators, which
  // clang's analyzer reports.
  const double entries = 2.0 * vertices * steps;
  state.counters["vertices"] =
      benchmark::Counter(vertices, benchmark::Counter::kIsIterationInvariantRate);
  if (entries > 0) {
    state.counters["entries"] =
        benchmark::Counter(entries, benchmark::Counter::kIsIterationInvariantRate);
  }
}
BENCHMARK(BM_PrintAdj)->Args({10000, 0})->Args({1000, 10})->Args({120, 118})->Args({2000, 2});

} // namespace

BENCHMARK_MAIN();
