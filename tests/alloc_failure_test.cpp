// SPDX-License-Identifier: MIT
// Fails each allocation point of the graph in turn, by replacing the global allocation functions
// and the C library's malloc, calloc, realloc and free (a compiler may turn realloc of null into
// malloc). A failure must either leave an empty, safe graph or end the program with its message
// and status 1; it must never crash, leak or leave a half-added edge behind. Every block from any
// of them is counted until it is released, so a release missing anywhere in the graph shows. Each
// failure runs in a child process of its own.
#include "graph.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <regex>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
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

// The allocation points are those the scenario makes, counted by a run in which none fails; a
// change in their number or order changes no line here. Each failure in turn must either end the
// process with status 1 and one memory line as the last thing written, naming a pair the
// scenario adds or the graph's vertex count, or let the scenario through with every graph it
// built whole or empty and not one block left alive.
TEST(AllocationFailureTest, EveryAllocationPointFailsCleanly) {
  const Outcome dry = runInChild(0);
  ASSERT_EQ(dry.status, 0) << dry.output;
  const std::string whole = "survived: injected 0, left alive 0, built " +
                            std::to_string(kVertices) + ", target 3 then " +
                            std::to_string(kVertices) + ", degrees 4 and 4";
  ASSERT_EQ(lastLine(dry.output), whole);
  g_seen = 0;
  (void)runScenario(0);
  const std::size_t points = g_seen;
  ASSERT_GT(points, std::size_t{0});

  const std::string pair = "(" + std::to_string(kHub) + ", (" + std::to_string(kFirst) + "|" +
                           std::to_string(kSecond) + ")|(" + std::to_string(kFirst) + "|" +
                           std::to_string(kSecond) + "), " + std::to_string(kHub) + ")";
  const std::regex memoryLine("(addAdj|Graph): not enough memory for (adjacency " + pair + "|" +
                              std::to_string(kVertices) + " vertices)\\. Abort\\.");
  const std::regex survivor("survived: injected 1, left alive 0, built (0, target -1 then -1, "
                            "degrees -1 and -1|" +
                            std::to_string(kVertices) + ", target (0|3) then " +
                            std::to_string(kVertices) + ", degrees 4 and 4)");
  std::size_t died = 0;
  for (std::size_t k = 1; k <= points; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(points));
    const Outcome run = runInChild(k);
    const std::string last = lastLine(run.output);
    if (run.status == 1) {
      ++died;
      EXPECT_TRUE(std::regex_match(last, memoryLine)) << "the last line is: " << last;
    } else {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_TRUE(std::regex_match(last, survivor)) << "the run left: " << last;
    }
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
