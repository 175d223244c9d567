// SPDX-License-Identifier: MIT
// Counts the program's write calls under strace: one per flush, and the dialogue flushes at
// every line end and every prompt. Per pass over V vertices that is V + 2 (the prompt, the
// listing's heading and one line per vertex), plus one per diagnostic line and per retry prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>

#include "child_process.h"
#include "temporary_file.h"

namespace {

using namespace std::chrono_literals;

// Write calls to standard output in an strace log.
int writesToStdout(const std::string& log) {
  std::ifstream lines(log);
  const std::regex write(R"((^|\s)writev?\(1,)");
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    count += std::regex_search(line, write) ? 1 : 0;
  }
  return count;
}

TEST(WriteCountTest, IsOneWritePerLineEndAndPrompt) {
  const TemporaryFile log;
  ChildSetup setup;
  setup.wrapper = {QUORVANE_STRACE, "-f", "-qq", "-e", "trace=write,writev", "-o", log.path()};
  // Three passes over 3 vertices: an edge, a retry then a self-loop, and a duplicate.
  const RunResult run = runWithInput(QUORVANE_PROGRAM, "3\n0 1\nabc\n2 2\n1 0\n", 20s, setup);
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.status, 0) << run.err;

  const int vertices = 3;
  const int passes = 3;
  const int diagnostics = 3; // the self-loop, and one duplicate line per direction
  const int retries = 1;
  const int startup = 2; // the banner with the count prompt, then the note
  const int ending = 2;  // the prompt that met the end of input, then its line end
  EXPECT_EQ(writesToStdout(log.path()),
            startup + passes * (vertices + 2) + diagnostics + retries + ending);
}

} // namespace
