// SPDX-License-Identifier: MIT
// Fails each allocation point of the graph in turn, by replacing the global allocation functions
// and the C library's malloc, calloc, realloc and free (a compiler may turn realloc of null into
// malloc). A failure must either leave an empty, safe graph or end the program with its message
// and status 1; it must never crash, leak or leave a half-added edge behind. Every block from any
// of them is counted until it is released, so a release missing anywhere in the graph shows. Each
// failure runs in a child process of its own.
#include "graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fd_buffers.h"
#include "output_line.h"

// The C library's own entry points, which the replacements below hand over to.
// NOLINTBEGIN(bugprone-reserved-identifier): their names are the C library's
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void __libc_free(void* block);
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// What an allocation is for, told by the function that makes it: the graph makes its arrays with
// calloc, each list entry with new, and each listing line with realloc.
enum class Kind : std::uint8_t { Array, Entry, Line };

// The scenario's steps, in order; the scenario names the one in progress.
enum class Step : std::uint8_t { Build, AddEdge1, AddEdge2, AddEdge3, Copy, BuildTarget, Assign };

// One allocation as the dry run saw it: the step it came in, what it was for, and how many entries
// that step had asked for by then, this one included.
struct Point {
  Step step;
  Kind kind;
  int entriesSoFar;
};

bool g_armed = false;
std::size_t g_seen = 0;   // allocations since arming
std::size_t g_failAt = 0; // the allocation that fails, counted from 1
bool g_injected = false;  // whether it was reached
long long g_live = 0;     // blocks from any allocation function not yet released, armed or not
Step g_step = Step::Build;
int g_entriesInStep = 0;
// Recorded while armed, in storage of its own, since recording must not allocate.
constexpr std::size_t kMostPoints = 256;
Point g_points[kMostPoints];

// Counts an allocation of kind while armed; true when it is the one that must fail.
bool failsNow(Kind kind) {
  if (!g_armed) {
    return false;
  }
  g_entriesInStep += kind == Kind::Entry ? 1 : 0;
  if (g_seen < kMostPoints) {
    g_points[g_seen] = {g_step, kind, g_entriesInStep};
  }
  if (++g_seen == g_failAt) {
    g_injected = true;
    return true;
  }
  return false;
}

// Names the step that the allocations from now on come in.
void beginStep(Step step) {
  g_step = step;
  g_entriesInStep = 0;
}

void* counted(void* block) {
  if (block != nullptr) {
    ++g_live;
  }
  return block;
}

void* allocate(std::size_t size, bool nothrow) noexcept {
  if (failsNow(Kind::Entry)) {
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
  return failsNow(Kind::Line) ? nullptr : counted(__libc_malloc(size));
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  return failsNow(Kind::Array) ? nullptr : counted(__libc_calloc(count, size));
}
extern "C" void* realloc(void* block, std::size_t size) {
  if (failsNow(Kind::Line)) {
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
// The scenario's pairs, the last a duplicate, each added in a step of its own.
constexpr int kPairs[3][2] = {{kHub, kFirst}, {kSecond, kHub}, {kHub, kFirst}};
constexpr Step kPairSteps[3] = {Step::AddEdge1, Step::AddEdge2, Step::AddEdge3};

// Builds a graph, adds edges (one a duplicate), copies it and assigns it, with the failAt-th
// allocation failing (0: none).
Observed runScenario(std::size_t failAt) {
  Observed seen;
  g_seen = 0;
  g_failAt = failAt;
  g_injected = false;
  beginStep(Step::Build);
  g_armed = true;
  {
    Graph g(kVertices);
    seen.built = g.vertexCount();
    if (g.vertexCount() == kVertices) { // otherwise the program would stop here
      for (int i = 0; i < 3; ++i) {
        beginStep(kPairSteps[i]);
        g.addEdge(kPairs[i][0], kPairs[i][1]);
      }
      beginStep(Step::Copy);
      const Graph copy(g);
      beginStep(Step::BuildTarget);
      Graph target(3);
      seen.assignedBefore = target.vertexCount();
      beginStep(Step::Assign);
      target = g;
      seen.assigned = target.vertexCount();
      seen.assignedDegrees = degreeSum(target);
      seen.copiedDegrees = degreeSum(copy);
    }
  }
  g_armed = false;
  return seen;
}

// What a run of the scenario with one allocation failing left: its exit status, and what it wrote
// on standard output and standard error, in order.
struct Outcome {
  int status = -1;
  std::string output;
};

// Runs the scenario in a child process, with the failAt-th allocation failing, and standard output
// through the program's own buffer. A run that gets through reports, as its last line, what it
// observed and how many blocks it left alive, then exits 0.
Outcome runInChild(std::size_t failAt) {
  int ends[2];
  if (::pipe(ends) != 0) {
    std::abort();
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
    std::vector<char> storage(FdOutputBuffer::kCapacity);
    FdOutputBuffer output(STDOUT_FILENO, storage.data(), storage.size());
    const StandardOutput installed(output);
    const long long liveBefore = g_live;
    const Observed seen = runScenario(failAt);
    char report[256];
    const int length = std::snprintf(
        report, sizeof report,
        "survived: injected %d, left alive %lld, built %d, target %d then %d, degrees %d and %d\n",
        g_injected ? 1 : 0, g_live - liveBefore, seen.built, seen.assignedBefore, seen.assigned,
        seen.assignedDegrees, seen.copiedDegrees);
    (void)!::write(STDOUT_FILENO, report, static_cast<std::size_t>(length));
    ::_exit(0);
  }
  ::close(ends[1]);
  Outcome outcome;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = ::read(ends[0], chunk, sizeof chunk)) > 0) {
    outcome.output.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(ends[0]);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return outcome;
}

// The last line of text, without its line end.
std::string lastLine(std::string text) {
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  const std::size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// The scenario's entries as a copy makes them: vertex by vertex, each list in its order, the lists
// being what the pairs give when each direction is appended unless already there.
std::vector<std::pair<int, int>> entriesInCopyOrder() {
  std::map<int, std::vector<int>> lists;
  for (const auto& pair : kPairs) {
    for (const auto& [from, to] : {std::pair{pair[0], pair[1]}, std::pair{pair[1], pair[0]}}) {
      std::vector<int>& list = lists[from];
      if (std::find(list.begin(), list.end(), to) == list.end()) {
        list.push_back(to);
      }
    }
  }
  std::vector<std::pair<int, int>> entries;
  for (const auto& [vertex, list] : lists) {
    for (const int to : list) {
      entries.emplace_back(vertex, to);
    }
  }
  return entries;
}

std::string memoryLine(const std::string& tag, int va, int vb) {
  return tag + "not enough memory for adjacency " + std::to_string(va) + ", " + std::to_string(vb) +
         ". Abort.";
}

std::string survivor(const std::string& state) {
  return "survived: injected 1, left alive 0, built " + state;
}

// The one last line that a failure at point must leave, from the step it came in and the entry
// that step was making: a first graph or target left empty lets the rest go on; a pair's entry
// ends the program naming the direction being appended, the first for the step's first entry; a
// copy's arrays or entry end it naming the vertex count or the entry being copied.
std::string expectedAt(const Point& point) {
  const char* const unknown = "(an allocation the scenario does not account for)";
  const std::string vertices = std::to_string(kVertices);
  switch (point.step) {
  case Step::Build:
    return point.kind == Kind::Array ? survivor("0, target -1 then -1, degrees -1 and -1")
                                     : unknown;
  case Step::BuildTarget:
    return point.kind == Kind::Array
               ? survivor(vertices + ", target 0 then " + vertices + ", degrees 4 and 4")
               : unknown;
  case Step::AddEdge1:
  case Step::AddEdge2:
  case Step::AddEdge3: {
    const int* pair = kPairs[static_cast<int>(point.step) - static_cast<int>(Step::AddEdge1)];
    if (point.kind == Kind::Array || point.entriesSoFar < 1 || point.entriesSoFar > 2) {
      return unknown;
    }
    return point.entriesSoFar == 1 ? memoryLine("addAdj: ", pair[0], pair[1])
                                   : memoryLine("addAdj: ", pair[1], pair[0]);
  }
  case Step::Copy:
  case Step::Assign: {
    if (point.kind == Kind::Array) {
      return "Graph: not enough memory for " + vertices + " vertices. Abort.";
    }
    const auto entries = entriesInCopyOrder();
    if (point.entriesSoFar < 1 || static_cast<std::size_t>(point.entriesSoFar) > entries.size()) {
      return unknown;
    }
    const auto& [va, vb] = entries[static_cast<std::size_t>(point.entriesSoFar) - 1];
    return memoryLine("Graph: ", va, vb);
  }
  }
  return unknown;
}

// The allocation points are those the scenario makes, counted and recorded by a run in which none
// fails; a change in their number or order changes no line here. A failure at each in turn must
// leave exactly the line its point calls for (expectedAt): the memory line, last, with status 1,
// or the survivor's report, with every graph it built whole or empty and not one block left
// alive, with status 0.
TEST(AllocationFailureTest, EveryAllocationPointFailsWithItsOwnLine) {
  const Outcome dry = runInChild(0);
  ASSERT_EQ(dry.status, 0) << dry.output;
  const std::string whole = "survived: injected 0, left alive 0, built " +
                            std::to_string(kVertices) + ", target 3 then " +
                            std::to_string(kVertices) + ", degrees 4 and 4";
  ASSERT_EQ(lastLine(dry.output), whole);
  (void)runScenario(0);
  const std::size_t points = g_seen;
  ASSERT_GT(points, std::size_t{0});
  ASSERT_LE(points, kMostPoints);
  const std::vector<Point> recorded(g_points, g_points + points);

  std::size_t died = 0;
  for (std::size_t k = 1; k <= points; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(points));
    const std::string expected = expectedAt(recorded[k - 1]);
    const bool ends = expected.rfind("survived", 0) != 0;
    const Outcome run = runInChild(k);
    EXPECT_EQ(lastLine(run.output), expected);
    EXPECT_EQ(run.status, ends ? 1 : 0) << run.output;
    died += ends ? 1 : 0;
  }
  // The first graph's own arrays, and the assignment target's, are the allocations that may fail
  // without ending the program: each leaves its graph empty, and the rest goes on.
  EXPECT_GT(died, std::size_t{0});
  EXPECT_LT(died, points);

  // Past the points counted, the scenario has no allocation left to fail.
  const Outcome past = runInChild(points + 1);
  EXPECT_EQ(past.status, 0);
  EXPECT_EQ(lastLine(past.output), whole);
}

} // namespace
