// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes as standard input to the program's own dialogue, runDialogue, and checks
// every byte it writes, and its exit status, against the plain model of the dialogue
// (tests/dialogue_model.h). Input comes through the program's input buffer over a read that
// serves the bytes; output goes through the program's output path into CaptureStdout. The first
// difference aborts the run, and libFuzzer keeps the input.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "dialogue.h"
#include "dialogue_model.h"
#include "fd_buffers.h"
#include "stdout_doubles.h"

namespace {

// Larger counts only make every listing longer without reaching new code.
constexpr int kMaxVertices = 200;

// The input of the run in progress, and how much of it the reads have served.
const std::string* g_input = nullptr;
std::size_t g_served = 0;

ssize_t serveInput(int, void* data, std::size_t size) {
  const std::size_t given = std::min(size, g_input->size() - g_served);
  std::memcpy(data, g_input->data() + g_served, given);
  g_served += given;
  return static_cast<ssize_t>(given);
}

int notASocket(int, int, int, void*, socklen_t*) {
  errno = ENOTSOCK;
  return -1;
}

// A read that never blocks needs nothing else: the calls left out are never made.
constexpr SystemCalls kServedInput{nullptr, serveInput, nullptr, notASocket, nullptr, nullptr};

// Says where the dialogue's bytes first differ from the model's, with some of each around it.
void reportDifference(const std::string& expected, const std::string& written) {
  std::size_t at = 0;
  while (at < expected.size() && at < written.size() && expected[at] == written[at]) {
    ++at;
  }
  const std::size_t from = at > 80 ? at - 80 : 0;
  (void)std::fprintf(stderr,
                     "the dialogue's output differs from the model's at byte %zu of %zu (model: "
                     "%zu)\n--- model, from byte %zu:\n%s\n--- dialogue:\n%s\n",
                     at, written.size(), expected.size(), from, expected.substr(from, 160).c_str(),
                     written.substr(from, 160).c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // A negative count is refused at once, so it costs nothing and stays in.
  if (model::vertexCountOf(input) > kMaxVertices) {
    return 0;
  }
  const model::Outcome expected = model::run(input);

  g_input = &input;
  g_served = 0;
  static std::vector<char> storage(FdInputBuffer::kCapacity);
  FdInputBuffer served(STDIN_FILENO, storage.data(), storage.size(), kServedInput);
  std::streambuf* const saved = std::cin.rdbuf(&served);
  std::cin.clear();
  int status = -1;
  std::string written;
  {
    const CaptureStdout out;
    status = runDialogue();
    std::cout.flush();
    written = out.text();
  }
  std::cin.rdbuf(saved);

  if (written != expected.out) {
    reportDifference(expected.out, written);
    std::abort();
  }
  if (status != expected.status) {
    (void)std::fprintf(stderr, "the dialogue ended with status %d, the model with %d\n", status,
                       expected.status);
    std::abort();
  }
  return 0;
}
