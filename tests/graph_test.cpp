// SPDX-License-Identifier: MIT
#include "graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "case_name.h"
#include "memory_probe.h"
#include "page_fault_watch.h"
#include "stdout_doubles.h"
#include "transcript.h"

namespace {

using Lists = std::vector<std::vector<int>>;

using transcript::kHeading;

// v's list, read through getAdjVertices.
std::vector<int> listOf(const Graph& g, int v) {
  std::vector<int> list;
  for (const Node* entry = g.getAdjVertices(v); entry != nullptr; entry = entry->next) {
    list.push_back(entry->id);
  }
  return list;
}

// Every vertex's list; for a huge graph, listOf the vertices that matter instead.
Lists listsOf(const Graph& g) {
  Lists lists;
  for (int v = 0; v < g.vertexCount(); ++v) {
    lists.push_back(listOf(g, v));
  }
  return lists;
}

// transcript::listing(lists) with a '|' after each line end, where printAdj flushes; the
// heading's leading newline belongs to the heading's line.
std::string listingWithFlushes(const Lists& lists) {
  const std::string text = transcript::listing(lists);
  std::string marked;
  for (std::size_t at = 0; at < text.size(); ++at) {
    marked += text[at];
    if (text[at] == '\n' && at > 0) {
      marked += '|';
    }
  }
  return marked;
}

// Checks the invariants every public operation must keep: IDs in range, no duplicate, no self
// entry, degree() agreeing with the list, and printAdj() writing exactly what the lists hold,
// line by line. Graphs filled only through addEdge must also be symmetric.
::testing::AssertionResult VerifyGraph(const Graph& g, bool symmetric = true) {
  const int n = g.vertexCount();
  if (n < 0) {
    return ::testing::AssertionFailure() << "negative vertex count " << n;
  }
  const Lists lists = listsOf(g);
  {
    const CaptureStdout listing;
    g.printAdj();
    if (listing.withFlushes() != listingWithFlushes(lists)) {
      return ::testing::AssertionFailure() << "printAdj wrote\n"
                                           << listing.withFlushes() << "\nwhere the lists hold\n"
                                           << listingWithFlushes(lists);
    }
  }
  for (int v = 0; v < n; ++v) {
    const std::vector<int>& list = lists[static_cast<std::size_t>(v)];
    if (g.degree(v) != static_cast<int>(list.size())) {
      return ::testing::AssertionFailure()
             << "degree(" << v << ") is " << g.degree(v) << " but the list holds " << list.size();
    }
    std::set<int> seen;
    for (int id : list) {
      if (id < 0 || id >= n) {
        return ::testing::AssertionFailure() << "vertex " << v << " lists " << id;
      }
      if (id == v) {
        return ::testing::AssertionFailure() << "vertex " << v << " lists itself";
      }
      if (!seen.insert(id).second) {
        return ::testing::AssertionFailure() << "vertex " << v << " lists " << id << " twice";
      }
      if (symmetric) {
        const std::vector<int>& back = lists[static_cast<std::size_t>(id)];
        if (std::find(back.begin(), back.end(), v) == back.end()) {
          return ::testing::AssertionFailure()
                 << v << " lists " << id << " but " << id << " does not list " << v;
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(GraphTest, NewGraphHasEmptyListsAndNoEdges) {
  const Graph g(4);
  EXPECT_EQ(g.vertexCount(), 4);
  EXPECT_EQ(g.edgeCount(), 0);
  EXPECT_EQ(listsOf(g), Lists(4));
  EXPECT_TRUE(VerifyGraph(g));
}

TEST(GraphTest, CountsWithNoUsableVerticesGiveAnEmptyGraph) {
  for (int count : {0, -1, -3, INT_MIN}) {
    SCOPED_TRACE(count);
    Graph g(count);
    EXPECT_EQ(g.vertexCount(), 0);
    EXPECT_EQ(g.getAdjVertices(0), nullptr);
    EXPECT_EQ(g.degree(0), 0);

    CaptureStdout out;
    g.addEdge(0, 1);
    g.addAdj(0, 0);
    g.printAdj();
    EXPECT_EQ(out.text(), std::string("AddEdge: edge 0, 1is out of bounds 0, -1. Abort.\n"
                                      "addAdj: adjacency 0, 0is out of bounds 0, -1. Abort.\n") +
                              kHeading);
    EXPECT_EQ(g.edgeCount(), 0);
  }
}

TEST(GraphTest, EdgesAppendAtTheTailOfBothLists) {
  Graph g(4);
  const int pairs[][2] = {{0, 3}, {0, 1}, {2, 0}, {3, 1}};
  for (const auto& pair : pairs) {
    g.addEdge(pair[0], pair[1]);
    ASSERT_TRUE(VerifyGraph(g));
  }
  EXPECT_EQ(listsOf(g), (Lists{{3, 1, 2}, {0, 3}, {0}, {0, 1}}));
  EXPECT_EQ(g.edgeCount(), 4);
  EXPECT_EQ(g.degree(0), 3);
}

TEST(GraphTest, PrintAdjListsEveryVertexAndFlushesEachLine) {
  Graph g(4);
  g.addEdge(0, 3);
  g.addEdge(0, 1);
  CaptureStdout out;
  g.printAdj();
  EXPECT_EQ(out.withFlushes(), kHeading + "|"
                                          "0: 3, 1, \n|"
                                          "1: 0, \n|"
                                          "2: \n|"
                                          "3: 0, \n|");
}

// A list longer than any line buffer still comes out whole, with a single flush at its end.
TEST(GraphTest, PrintAdjWritesALongListAsOneLine) {
  const int n = 700; // vertex 0's line runs to about 3.5 KB
  Graph g(n);
  std::string expected = kHeading + "|0: ";
  for (int v = 1; v < n; ++v) {
    g.addEdge(0, v);
    expected += std::to_string(v) + ", ";
  }
  expected += "\n|";
  for (int v = 1; v < n; ++v) {
    expected += std::to_string(v) + ": 0, \n|";
  }
  CaptureStdout out;
  g.printAdj();
  EXPECT_EQ(out.withFlushes(), expected);
}

struct RefusalCase {
  const char* name;
  bool throughAddEdge; // otherwise addAdj is called directly
  int va;
  int vb;
  const char* expected;
  int edgeCountRise;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Every refusal writes exactly its line(s), flushed, and leaves the lists as they were.
TEST_P(RefusalTest, WritesItsDiagnosticAndChangesNoList) {
  const RefusalCase& c = GetParam();
  Graph g(5);
  g.addEdge(3, 1);
  const Lists before = listsOf(g);
  const int countBefore = g.edgeCount();

  CaptureStdout out;
  if (c.throughAddEdge) {
    g.addEdge(c.va, c.vb);
  } else {
    g.addAdj(c.va, c.vb);
  }
  EXPECT_EQ(out.withFlushes(), c.expected);
  EXPECT_EQ(listsOf(g), before);
  EXPECT_EQ(g.edgeCount(), countBefore + c.edgeCountRise);
  EXPECT_TRUE(VerifyGraph(g));
}

INSTANTIATE_TEST_SUITE_P(
    Diagnostics, RefusalTest,
    ::testing::Values(
        RefusalCase{"EdgePastTheTop", true, 3, 7,
                    "AddEdge: edge 3, 7is out of bounds 0, 4. Abort.\n|", 0},
        RefusalCase{"EdgeFirstIdPastTheTop", true, 5, 0,
                    "AddEdge: edge 5, 0is out of bounds 0, 4. Abort.\n|", 0},
        RefusalCase{"EdgeNegative", true, -1, 0,
                    "AddEdge: edge -1, 0is out of bounds 0, 4. Abort.\n|", 0},
        RefusalCase{"EdgeSecondNegative", true, 0, -1,
                    "AddEdge: edge 0, -1is out of bounds 0, 4. Abort.\n|", 0},
        RefusalCase{"EdgeIntLimits", true, INT_MIN, INT_MAX,
                    "AddEdge: edge -2147483648, 2147483647is out of bounds 0, 4. Abort.\n|", 0},
        RefusalCase{"EdgeEqualButOutOfRange", true, 5, 5,
                    "AddEdge: edge 5, 5is out of bounds 0, 4. Abort.\n|", 0},
        RefusalCase{"EdgeSelfLoop", true, 2, 2,
                    "AddEdge: edge 2, 2is a self-referencing loop. Abort.\n|", 0},
        RefusalCase{"EdgeDuplicateReversed", true, 1, 3,
                    "addAdj(): duplicate adjacency 3 already exists for 1. Ignorning add for 3\n|"
                    "addAdj(): duplicate adjacency 1 already exists for 3. Ignorning add for 1\n|",
                    1},
        RefusalCase{"EdgeDuplicateSameOrder", true, 3, 1,
                    "addAdj(): duplicate adjacency 1 already exists for 3. Ignorning add for 1\n|"
                    "addAdj(): duplicate adjacency 3 already exists for 1. Ignorning add for 3\n|",
                    1},
        RefusalCase{"AdjPastTheTop", false, 0, 9,
                    "addAdj: adjacency 0, 9is out of bounds 0, 4. Abort.\n|", 0},
        RefusalCase{"AdjNegative", false, -2, 1,
                    "addAdj: adjacency -2, 1is out of bounds 0, 4. Abort.\n|", 0},
        RefusalCase{"AdjSelfLoop", false, 4, 4,
                    "addAdj: adjacency 4, 4is a self-referencing loop. Abort.\n|", 0},
        RefusalCase{"AdjDuplicate", false, 1, 3,
                    "addAdj(): duplicate adjacency 3 already exists for 1. Ignorning add for 3\n|",
                    0}),
    CaseName());

struct LongIdCase {
  const char* name;
  std::size_t digits; // of the hub and of every neighbour but the last
  int vertexCount;    // just enough for IDs of that many digits
};

void PrintTo(const LongIdCase& c, std::ostream* os) { *os << c.name; }

class LongIdTest : public ::testing::TestWithParam<LongIdCase> {};

// Graphs with more vertices than this are checked by their lists and their hub's line, not by
// VerifyGraph, which keeps the whole listing.
constexpr int kMostVerticesVerified = 200000;

// A listing of 10^9 lines in an unoptimised or sanitized tree runs past a test's deadline on a
// loaded machine, several times slower than in an optimised one (NDEBUG: the release-type
// builds). So the optimised trees list every graph, and the others those up to 2 * 10^7
// vertices: the larger ones' lines are made by the same code, and ASan still watches every byte
// written into them.
#ifdef NDEBUG
constexpr int kMostVerticesListed = INT_MAX;
#else
constexpr int kMostVerticesListed = 20000000;
#endif

// The kept line at every length of ID. The hub, the highest vertex, gains up to 40 neighbours
// with as many digits as it has, so that its line is reallocated several times over, and then
// vertex 1. The listing must hold the hub's line, rendered here from its IDs, as one write of
// exactly that text, among one write for the heading and one for each vertex; a graph small
// enough is also checked by VerifyGraph. In the asan tree, AddressSanitizer also sees any byte
// written past a line's block.
TEST_P(LongIdTest, KeptLinesHoldIdsOfEveryLength) {
  const LongIdCase& c = GetParam();
  if (!machineGivesAGraphOf(c.vertexCount)) {
    EXPECT_EQ(Graph(c.vertexCount).vertexCount(), 0)
        << "kept a graph the machine has no memory for";
    return;
  }
  Graph g(c.vertexCount);
  ASSERT_EQ(g.vertexCount(), c.vertexCount) << "refused a graph the machine has memory for";
  const int hub = c.vertexCount - 1;
  const int neighbours = std::min(40, hub - 2);
  std::vector<int> hubList;
  for (int k = 1; k <= neighbours; ++k) {
    g.addEdge(hub, hub - k);
    hubList.push_back(hub - k);
  }
  ASSERT_EQ(std::to_string(hub).size(), c.digits);
  ASSERT_EQ(std::to_string(hub - neighbours).size(), c.digits);
  g.addEdge(1, hub);
  hubList.push_back(1);

  EXPECT_EQ(listOf(g, hub), hubList);
  EXPECT_EQ(listOf(g, 1), std::vector<int>{hub});
  for (int k = 1; k <= neighbours; ++k) {
    EXPECT_EQ(listOf(g, hub - k), std::vector<int>{hub});
  }
  if (c.vertexCount <= kMostVerticesVerified) {
    EXPECT_TRUE(VerifyGraph(g));
  }
  std::string hubLine = std::to_string(hub) + ": ";
  for (const int id : hubList) {
    hubLine += std::to_string(id) + ", ";
  }
  hubLine += "\n";
  if (c.vertexCount > kMostVerticesListed) {
    std::cout << "the hub's line is not listed in this tree: see kMostVerticesListed\n";
    return;
  }
  const CountStdout out(hubLine);
  g.printAdj();
  EXPECT_EQ(out.matches(), 1) << "the hub's line, " << hubLine.size()
                              << " bytes in one write, is not in the listing: " << hubLine;
  EXPECT_EQ(out.writes(), static_cast<long long>(c.vertexCount) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Digits, LongIdTest,
    ::testing::Values(LongIdCase{"OneDigit", 1, 10}, LongIdCase{"TwoDigits", 2, 100},
                      LongIdCase{"ThreeDigits", 3, 200}, LongIdCase{"FourDigits", 4, 1100},
                      LongIdCase{"FiveDigits", 5, 10100}, LongIdCase{"SixDigits", 6, 100100},
                      LongIdCase{"SevenDigits", 7, 1000100}, LongIdCase{"EightDigits", 8, 10000100},
                      LongIdCase{"NineDigits", 9, 100000100},
                      LongIdCase{"TenDigits", 10, 1000000100}),
    CaseName());

// A graph of the most vertices there can be, with a few edges: it must go as it came, touching
// only the pages of the vertices with entries, which it does only if its destructor leaves the
// others alone. Reading every vertex's slot would fault in a page per 512 of them, 8 million in
// all; the few vertices here and the blocks freed take a few dozen. Where the machine cannot give
// the arrays, the graph must be refused: it has no vertices.
//
// Not in a sanitized tree (tests/CMakeLists.txt): a sanitizer's allocator marks every byte of a
// freed block, which faults in pages, and takes seconds, of its own for these arrays.
#ifndef QUORVANE_SANITIZED_TREE
TEST(GraphTest, AHugeGraphWithFewEdgesIsDestroyedAtOnce) {
  if (!machineGivesAGraphOf(INT_MAX)) {
    EXPECT_EQ(Graph(INT_MAX).vertexCount(), 0) << "kept a graph the machine has no memory for";
    return;
  }
  auto g = std::make_unique<Graph>(INT_MAX);
  ASSERT_EQ(g->vertexCount(), INT_MAX) << "refused a graph the machine has memory for";
  g->addEdge(INT_MAX - 1, INT_MAX - 2);
  g->addEdge(0, INT_MAX - 1);
  g->addEdge(INT_MAX / 2, 7);
  EXPECT_EQ(listOf(*g, INT_MAX - 1), (std::vector<int>{INT_MAX - 2, 0}));
  EXPECT_EQ(listOf(*g, 7), std::vector<int>{INT_MAX / 2});

  constexpr long long kMostFaults = 1000;
  const PageFaultWatch watch(kMostFaults);
  g.reset();
  EXPECT_LE(watch.faults(), kMostFaults);
}
#endif

TEST(GraphTest, DuplicateIsFoundAnywhereInTheListIncludingTheTail) {
  Graph g(5);
  for (int id : {1, 2, 3}) {
    g.addAdj(0, id);
  }
  for (int id : {1, 2, 3}) {
    SCOPED_TRACE(id);
    CaptureStdout out;
    g.addAdj(0, id);
    EXPECT_EQ(out.text(), "addAdj(): duplicate adjacency " + std::to_string(id) +
                              " already exists for 0. Ignorning add for " + std::to_string(id) +
                              "\n");
    EXPECT_EQ(listsOf(g)[0], (std::vector<int>{1, 2, 3}));
  }
  g.addAdj(0, 4);
  EXPECT_EQ(listsOf(g)[0], (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(VerifyGraph(g, /*symmetric=*/false));
}

// Replays random pairs, in range and out of it, against a plain vector-of-vectors model.
TEST(GraphTest, RandomPairsMatchASimpleModel) {
  for (int n : {1, 2, 7, 20}) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
      SCOPED_TRACE("n=" + std::to_string(n) + " seed=" + std::to_string(seed));
      std::mt19937 random(seed);
      std::uniform_int_distribution<int> id(-2, n + 1);
      Graph g(n);
      Lists model(static_cast<std::size_t>(n));
      int accepted = 0;
      CaptureStdout out; // the diagnostics are checked elsewhere
      for (int step = 0; step < 3 * n * n; ++step) {
        const int a = id(random);
        const int b = id(random);
        g.addEdge(a, b);
        if (a >= 0 && b >= 0 && a < n && b < n && a != b) {
          ++accepted;
          std::vector<int>& listA = model[static_cast<std::size_t>(a)];
          if (std::find(listA.begin(), listA.end(), b) == listA.end()) {
            listA.push_back(b);
            model[static_cast<std::size_t>(b)].push_back(a);
          }
        }
        ASSERT_TRUE(VerifyGraph(g));
      }
      EXPECT_EQ(listsOf(g), model);
      EXPECT_EQ(g.edgeCount(), accepted);
    }
  }
}

TEST(GraphTest, PairConstructorAddsEachPairThroughAddEdge) {
  const int pairs[] = {0, 1, 2, 2, 1, 2, 1, 0};
  CaptureStdout out;
  const Graph g(4, 4, pairs);
  EXPECT_EQ(listsOf(g), (Lists{{1}, {0, 2}, {1}, {}}));
  EXPECT_EQ(g.edgeCount(), 3);
  EXPECT_EQ(out.text(),
            "AddEdge: edge 2, 2is a self-referencing loop. Abort.\n"
            "addAdj(): duplicate adjacency 0 already exists for 1. Ignorning add for 0\n"
            "addAdj(): duplicate adjacency 1 already exists for 0. Ignorning add for 1\n");
  EXPECT_TRUE(VerifyGraph(g));

  const Graph none(3, 2, nullptr);
  EXPECT_EQ(listsOf(none), Lists(3));
}

class CopyTest : public ::testing::Test {
protected:
  CopyTest() : source(4) {
    source.addEdge(0, 1);
    source.addEdge(2, 0);
  }
  Graph source;
};

TEST_F(CopyTest, CopyConstructionIsDeepAndIndependent) {
  Graph copy(source);
  EXPECT_EQ(listsOf(copy), listsOf(source));
  EXPECT_EQ(copy.edgeCount(), source.edgeCount());
  EXPECT_NE(copy.getAdjVertices(0), source.getAdjVertices(0));

  copy.addEdge(3, 0);
  EXPECT_EQ(listsOf(copy), (Lists{{1, 2, 3}, {0}, {0}, {0}}));
  EXPECT_EQ(listsOf(source), (Lists{{1, 2}, {0}, {0}, {}}));
  EXPECT_TRUE(VerifyGraph(copy));
  EXPECT_TRUE(VerifyGraph(source));
}

TEST_F(CopyTest, AssignmentReplacesTheOldListsWithADeepCopy) {
  Graph target(6);
  target.addEdge(4, 5);
  target = source;
  EXPECT_EQ(target.vertexCount(), 4);
  EXPECT_EQ(listsOf(target), listsOf(source));
  EXPECT_EQ(target.edgeCount(), 2);

  source.addEdge(1, 3);
  EXPECT_EQ(listsOf(target), (Lists{{1, 2}, {0}, {0}, {}}));

  Graph empty(0);
  target = empty;
  EXPECT_EQ(target.vertexCount(), 0);
  EXPECT_TRUE(VerifyGraph(target));
}

TEST_F(CopyTest, SelfAssignmentKeepsTheGraph) {
  Graph& same = source;
  source = same;
  EXPECT_EQ(listsOf(source), (Lists{{1, 2}, {0}, {0}, {}}));
  EXPECT_EQ(source.edgeCount(), 2);
  EXPECT_TRUE(VerifyGraph(source));
}

} // namespace
