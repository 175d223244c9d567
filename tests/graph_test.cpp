// SPDX-License-Identifier: MIT
#include "graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "case_name.h"
#include "stdout_doubles.h"
#include "transcript.h"

namespace {

using Lists = std::vector<std::vector<int>>;

const char* const kHeading = "\nAdjacencies: All Vertices and their respective adj lists:\n";

Lists listsOf(const Graph& g) {
  Lists lists(static_cast<std::size_t>(g.vertexCount()));
  for (int v = 0; v < g.vertexCount(); ++v) {
    for (const Node* entry = g.getAdjVertices(v); entry != nullptr; entry = entry->next) {
      lists[static_cast<std::size_t>(v)].push_back(entry->id);
    }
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
  EXPECT_EQ(out.withFlushes(), "\nAdjacencies: All Vertices and their respective adj lists:\n|"
                               "0: 3, 1, \n|"
                               "1: 0, \n|"
                               "2: \n|"
                               "3: 0, \n|");
}

// A list longer than any line buffer still comes out whole, with a single flush at its end.
TEST(GraphTest, PrintAdjWritesALongListAsOneLine) {
  const int n = 700; // vertex 0's line runs to about 3.5 KB
  Graph g(n);
  std::string expected = std::string(kHeading) + "|0: ";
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
