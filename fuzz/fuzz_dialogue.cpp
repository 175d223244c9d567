// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes as standard input to the program's own dialogue: main, compiled from
// src/main.cpp under the name quorvaneMain, runs once per input until it reaches end of input.
// main reads descriptor 0 itself, so each input arrives there through a pipe that holds all of
// it; descriptor 1 goes to /dev/null.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

int quorvaneMain();

namespace {

// Larger counts only make every listing longer without reaching new code.
constexpr int kMaxVertices = 200;

// Replaces descriptor 0 with the read end of a pipe that holds data and is closed for writing;
// false, with descriptor 0 as it was, for an input larger than the pipe can hold, whose writing
// would block. How long an input may be is run_fuzz.sh's to say (-max_len), well inside that.
bool pipeIntoStandardInput(const std::uint8_t* data, std::size_t size) {
  int ends[2];
  if (::pipe(ends) != 0) {
    std::abort();
  }
  const int capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
  if (capacity < 0 || size > static_cast<std::size_t>(capacity)) {
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  std::size_t written = 0;
  while (written < size) {
    const ssize_t put = ::write(ends[1], data + written, size - written);
    if (put <= 0) {
      std::abort();
    }
    written += static_cast<std::size_t>(put);
  }
  ::close(ends[1]);
  if (::dup2(ends[0], STDIN_FILENO) < 0) {
    std::abort();
  }
  ::close(ends[0]);
  return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const int devNull = ::open("/dev/null", O_WRONLY);
  if (devNull < 0 || ::dup2(devNull, STDOUT_FILENO) < 0) {
    std::abort();
  }
  ::close(devNull);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    // Read the count as the program does. A negative one is refused at once, so it costs nothing
    // and stays in; only counts above kMaxVertices are left out.
    std::istringstream probe(std::string(reinterpret_cast<const char*>(data), size));
    int count = 5;
    probe >> count;
    if (count > kMaxVertices) {
      return 0;
    }
  }
  if (!pipeIntoStandardInput(data, size)) {
    return 0;
  }
  quorvaneMain();
  std::cin.clear();
  std::cout.clear();
  return 0;
}
