// SPDX-License-Identifier: MIT
// Fails each allocation point of the graph in turn, by replacing the global allocation functions
// and the C library's malloc, calloc and realloc (a compiler may turn realloc of null into malloc).
// A failure must either leave an empty, safe graph or end the program with its message and status
// 1; it must never crash, leak or leave a half-added edge behind.
#include "graph.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <regex>
#include <string>

#include "output_line.h"
#include "stdout_doubles.h"

// The C library's own entry points, which the replacements below hand over to.
// NOLINTBEGIN(bugprone-reserved-identifier): their names are the C library's
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
// NOLINTEND(bugprone-reserved-identifier)

namespace {

bool g_armed = false;
std::size_t g_seen = 0;   // allocations since arming
std::size_t g_failAt = 0; // the allocation that fails, counted from 1
bool g_injected = false;  // whether it was reached
long long g_live = 0;     // allocations not yet released, armed or not

// Counts an allocation while armed; true when it is the one that must fail.
bool failsNow() {
  if (g_armed && ++g_seen == g_failAt) {
    g_injected = true;
    return true;
  }
  return false;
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
  void* block = __libc_malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    std::abort();
  }
  ++g_live;
  return block;
}

void release(void* block) noexcept {
  if (block != nullptr) {
    --g_live;
    std::free(block);
  }
}

} // namespace

extern "C" void* malloc(std::size_t size) { return failsNow() ? nullptr : __libc_malloc(size); }
extern "C" void* calloc(std::size_t count, std::size_t size) {
  return failsNow() ? nullptr : __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, std::size_t size) {
  return failsNow() ? nullptr : __libc_realloc(block, size);
}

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

// Builds a graph, adds edges (one a duplicate), copies it and assigns it, with the failAt-th
// allocation failing (0: none).
Observed runScenario(std::size_t failAt) {
  Observed seen;
  g_seen = 0;
  g_failAt = failAt;
  g_injected = false;
  g_armed = true;
  {
    Graph g(4);
    seen.built = g.vertexCount();
    if (g.vertexCount() == 4) { // otherwise the program would stop here
      g.addEdge(0, 1);
      g.addEdge(2, 0);
      g.addEdge(0, 1);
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

// The allocation points of runScenario in order, with what a failure at each must do.
struct AllocationPoint {
  const char* what;
  const char* dyingMessage; // null: the process goes on
};

const AllocationPoint kPoints[] = {
    {"list heads of the first graph", nullptr},
    {"kept lines of the first graph", nullptr},
    {"entry 1 of vertex 0", "addAdj: not enough memory for adjacency 0, 1. Abort."},
    {"line of vertex 0", "addAdj: not enough memory for adjacency 0, 1. Abort."},
    {"entry 0 of vertex 1", "addAdj: not enough memory for adjacency 1, 0. Abort."},
    {"line of vertex 1", "addAdj: not enough memory for adjacency 1, 0. Abort."},
    {"entry 0 of vertex 2", "addAdj: not enough memory for adjacency 2, 0. Abort."},
    {"line of vertex 2", "addAdj: not enough memory for adjacency 2, 0. Abort."},
    {"entry 2 of vertex 0", "addAdj: not enough memory for adjacency 0, 2. Abort."},
    {"growth of the line of vertex 0", "addAdj: not enough memory for adjacency 0, 2. Abort."},
    {"list heads of the copy", "Graph: not enough memory for 4 vertices. Abort."},
    {"kept lines of the copy", "Graph: not enough memory for 4 vertices. Abort."},
    {"copied entry 1 of vertex 0", "Graph: not enough memory for adjacency 0, 1. Abort."},
    {"copied line of vertex 0", "Graph: not enough memory for adjacency 0, 1. Abort."},
    {"copied entry 2 of vertex 0", "Graph: not enough memory for adjacency 0, 2. Abort."},
    {"growth of the copied line of vertex 0",
     "Graph: not enough memory for adjacency 0, 2. Abort."},
    {"copied entry 0 of vertex 1", "Graph: not enough memory for adjacency 1, 0. Abort."},
    {"copied line of vertex 1", "Graph: not enough memory for adjacency 1, 0. Abort."},
    {"copied entry 0 of vertex 2", "Graph: not enough memory for adjacency 2, 0. Abort."},
    {"copied line of vertex 2", "Graph: not enough memory for adjacency 2, 0. Abort."},
    {"list heads of the assignment target", nullptr},
    {"kept lines of the assignment target", nullptr},
    {"list heads of the assigned copy", "Graph: not enough memory for 4 vertices. Abort."},
    {"kept lines of the assigned copy", "Graph: not enough memory for 4 vertices. Abort."},
    {"assigned entry 1 of vertex 0", "Graph: not enough memory for adjacency 0, 1. Abort."},
    {"assigned line of vertex 0", "Graph: not enough memory for adjacency 0, 1. Abort."},
    {"assigned entry 2 of vertex 0", "Graph: not enough memory for adjacency 0, 2. Abort."},
    {"growth of the assigned line of vertex 0",
     "Graph: not enough memory for adjacency 0, 2. Abort."},
    {"assigned entry 0 of vertex 1", "Graph: not enough memory for adjacency 1, 0. Abort."},
    {"assigned line of vertex 1", "Graph: not enough memory for adjacency 1, 0. Abort."},
    {"assigned entry 0 of vertex 2", "Graph: not enough memory for adjacency 2, 0. Abort."},
    {"assigned line of vertex 2", "Graph: not enough memory for adjacency 2, 0. Abort."},
};

class AllocationFailureTest : public ::testing::Test {
protected:
  DiscardStdout discard_; // the diagnostics are not what is tested here
};

TEST_F(AllocationFailureTest, EveryAllocationPointFailsCleanly) {
  GTEST_FLAG_SET(death_test_style, "fast");
  constexpr std::size_t kCount = sizeof kPoints / sizeof kPoints[0];
  for (std::size_t k = 1; k <= kCount; ++k) {
    const AllocationPoint& point = kPoints[k - 1];
    SCOPED_TRACE("allocation " + std::to_string(k) + ": " + point.what);
    if (point.dyingMessage != nullptr) {
      // Death tests read the child's standard error, so the child makes descriptor 2 its
      // standard output. The message must be the last thing written: nothing is listed after it.
      EXPECT_EXIT(
          {
            FdOutputBuffer::Storage storage;
            FdOutputBuffer toStderr(STDERR_FILENO, storage);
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
      EXPECT_EQ(seen.assigned, 4);
      EXPECT_EQ(seen.assignedDegrees, 4);
      EXPECT_EQ(seen.copiedDegrees, 4);
    }
  }

  // Past the listed points the scenario has no allocation left to fail.
  const long long liveBefore = g_live;
  const Observed seen = runScenario(kCount + 1);
  EXPECT_FALSE(g_injected) << "an allocation point is missing from the table";
  EXPECT_EQ(g_live, liveBefore);
  EXPECT_EQ(seen.built, 4);
  EXPECT_EQ(seen.assignedBefore, 3);
  EXPECT_EQ(seen.assigned, 4);
  EXPECT_EQ(seen.assignedDegrees, 4);
  EXPECT_EQ(seen.copiedDegrees, 4);
}

} // namespace
