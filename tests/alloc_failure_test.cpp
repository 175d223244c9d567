// SPDX-License-Identifier: MIT
// Fails each allocation point of the graph in turn, by replacing the global allocation functions
// and the C library's malloc, calloc, realloc and free (a compiler may turn realloc of null into
// malloc). A failure must either leave an empty, safe graph or end the program with its message
// and status 1; it must never crash, leak or leave a half-added edge behind. Every block from any
// of them is counted until it is released, so a release missing anywhere in the graph shows.
#include "graph.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include "output_line.h"
#include "stdout_doubles.h"

// The C library's own entry points, which the replacements below hand over to.
// NOLINTBEGIN(bugprone-reserved-identifier): their names are the C library's
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void __libc_free(void* block);
// NOLINTEND(bugprone-reserved-identifier)

namespace {

bool g_armed = false;
std::size_t g_seen = 0;   // allocations since arming
std::size_t g_failAt = 0; // the allocation that fails, counted from 1
bool g_injected = false;  // whether it was reached
long long g_live = 0;     // blocks from any allocation function not yet released, armed or not

// Counts an allocation while armed; true when it is the one that must fail.
bool failsNow() {
  if (g_armed && ++g_seen == g_failAt) {
    g_injected = true;
    return true;
  }
  return false;
}

void* counted(void* block) {
  if (block != nullptr) {
    ++g_live;
  }
  return block;
}

void* allocate(std::size_t size, bool nothrow) noexcept {
  if (failsNow()) {
    if (!nothrow) {
      // The graph allocates only through the non-throwing forms; anything else is a finding.
      (void)std::fputs("throwing operator new reached while armed\n", stderr);
      std::abort();
    }
    return nullptr;
  }
  void* block = counted(__libc_malloc(size == 0 ? 1 : size));
  if (block == nullptr) {
    std::abort();
  }
  return block;
}

void release(void* block) noexcept {
  if (block != nullptr) {
    --g_live;
    __libc_free(block);
  }
}

} // namespace

extern "C" void* malloc(std::size_t size) {
  return failsNow() ? nullptr : counted(__libc_malloc(size));
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  return failsNow() ? nullptr : counted(__libc_calloc(count, size));
}
extern "C" void* realloc(void* block, std::size_t size) {
  if (failsNow()) {
    return nullptr;
  }
  if (block == nullptr) {
    return counted(__libc_realloc(nullptr, size));
  }
  // A block that moves or grows stays one block; one that realloc frees is released.
  void* const moved = __libc_realloc(block, size);
  if (moved == nullptr && size == 0) {
    --g_live;
  }
  return moved;
}
extern "C" void free(void* block) { release(block); }

void* operator new(std::size_t size) { return allocate(size, false); }
void* operator new[](std::size_t size) { return allocate(size, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, true);
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

namespace {

// What the scenario lets a caller observe, in plain numbers so that recording it allocates nothing.
struct Observed {
  int built = -1;          // vertex count of the first graph
  int assignedBefore = -1; // vertex count of the assignment target before the assignment
  int assigned = -1;       // and after it
  int assignedDegrees = -1;
  int copiedDegrees = -1;
};

int degreeSum(const Graph& g) {
  int sum = 0;
  for (int v = 0; v < g.vertexCount(); ++v) {
    sum += g.degree(v);
  }
  return sum;
}

// The scenario's graph. Its hub and the hub's neighbours have IDs long enough that the hub's
// line, "99999: 99998, ", must grow for its second entry.
constexpr int kVertices = 100000;
constexpr int kHub = kVertices - 1;
constexpr int kFirst = kHub - 1;
constexpr int kSecond = kHub - 2;

// Builds a graph, adds edges (one a duplicate), copies it and assigns it, with the failAt-th
// allocation failing (0: none).
Observed runScenario(std::size_t failAt) {
  Observed seen;
  g_seen = 0;
  g_failAt = failAt;
  g_injected = false;
  g_armed = true;
  {
    Graph g(kVertices);
    seen.built = g.vertexCount();
    if (g.vertexCount() == kVertices) { // otherwise the program would stop here
      g.addEdge(kHub, kFirst);
      g.addEdge(kSecond, kHub);
      g.addEdge(kHub, kFirst);
      const Graph copy(g);
      Graph target(3);
      seen.assignedBefore = target.vertexCount();
      target = g;
      seen.assigned = target.vertexCount();
      seen.assignedDegrees = degreeSum(target);
      seen.copiedDegrees = degreeSum(copy);
    }
  }
  g_armed = false;
  return seen;
}

std::string escapeForRegex(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// One allocation point of runScenario, with what a failure at it must do.
struct AllocationPoint {
  std::string what;
  std::string dyingMessage; // empty: the process goes on
};

std::string noMemoryFor(const char* tag, int va, int vb) {
  return std::string(tag) + "not enough memory for adjacency " + std::to_string(va) + ", " +
         std::to_string(vb) + ". Abort.";
}

// The allocation points of runScenario in order. Each append allocates its entry, then makes or
// grows its line; a copy appends vertex by vertex, in ascending order.
std::vector<AllocationPoint> allocationPoints() {
  const std::string copyArrays =
      "Graph: not enough memory for " + std::to_string(kVertices) + " vertices. Abort.";
  std::vector<AllocationPoint> points;
  const auto append = [&points](const std::string& graph, const char* tag, int va, int vb,
                                const char* line) {
    const std::string where = std::to_string(vb) + " of vertex " + std::to_string(va);
    points.push_back({graph + "entry " + where, noMemoryFor(tag, va, vb)});
    points.push_back({graph + line + " for " + where, noMemoryFor(tag, va, vb)});
  };
  const auto copy = [&](const std::string& graph) {
    points.push_back({"list heads of " + graph, copyArrays});
    points.push_back({"kept lines of " + graph, copyArrays});
    append(graph + ": ", "Graph: ", kSecond, kHub, "new line");
    append(graph + ": ", "Graph: ", kFirst, kHub, "new line");
    append(graph + ": ", "Graph: ", kHub, kFirst, "new line");
    append(graph + ": ", "Graph: ", kHub, kSecond, "grown line");
  };
  points.push_back({"list heads of the first graph", ""});
  points.push_back({"kept lines of the first graph", ""});
  append("", "addAdj: ", kHub, kFirst, "new line");
  append("", "addAdj: ", kFirst, kHub, "new line");
  append("", "addAdj: ", kSecond, kHub, "new line");
  append("", "addAdj: ", kHub, kSecond, "grown line");
  copy("the copy");
  points.push_back({"list heads of the assignment target", ""});
  points.push_back({"kept lines of the assignment target", ""});
  copy("the assigned copy");
  return points;
}

class AllocationFailureTest : public ::testing::Test {
protected:
  DiscardStdout discard_; // the diagnostics are not what is tested here
};

TEST_F(AllocationFailureTest, EveryAllocationPointFailsCleanly) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::vector<AllocationPoint> points = allocationPoints();
  const std::size_t kCount = points.size();
  for (std::size_t k = 1; k <= kCount; ++k) {
    const AllocationPoint& point = points[k - 1];
    SCOPED_TRACE("allocation " + std::to_string(k) + ": " + point.what);
    if (!point.dyingMessage.empty()) {
      // Death tests read the child's standard error, so the child makes descriptor 2 its
      // standard output. The message must be the last thing written: nothing is listed after it.
      EXPECT_EXIT(
          {
            std::vector<char> storage(FdOutputBuffer::kCapacity);
            FdOutputBuffer toStderr(STDERR_FILENO, storage.data(), storage.size());
            const StandardOutput installed(toStderr);
            runScenario(k);
          },
          ::testing::ExitedWithCode(1), "(^|\n)" + escapeForRegex(point.dyingMessage) + "\n$");
      continue;
    }
    const long long liveBefore = g_live;
    const Observed seen = runScenario(k);
    EXPECT_TRUE(g_injected);
    EXPECT_EQ(g_live, liveBefore) << "allocations left alive";
    if (k <= 2) {
      EXPECT_EQ(seen.built, 0);
    } else {
      EXPECT_EQ(seen.assignedBefore, 0);
      EXPECT_EQ(seen.assigned, kVertices);
      EXPECT_EQ(seen.assignedDegrees, 4);
      EXPECT_EQ(seen.copiedDegrees, 4);
    }
  }

  // Past the listed points the scenario has no allocation left to fail.
  const long long liveBefore = g_live;
  const Observed seen = runScenario(kCount + 1);
  EXPECT_FALSE(g_injected) << "an allocation point is missing from the table";
  EXPECT_EQ(g_live, liveBefore);
  EXPECT_EQ(seen.built, kVertices);
  EXPECT_EQ(seen.assignedBefore, 3);
  EXPECT_EQ(seen.assigned, kVertices);
  EXPECT_EQ(seen.assignedDegrees, 4);
  EXPECT_EQ(seen.copiedDegrees, 4);
}

} // namespace
