// Feeds arbitrary bytes as standard input to the program's own dialogue: main, compiled from
// src/main.cpp under the name quorvaneMain, runs once per input until it reaches end of input.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "discard_stdout.h"

int quorvaneMain();

namespace {

// Larger counts only make every listing longer without reaching new code.
constexpr int kMaxVertices = 200;

} // namespace

// main turns off stdio synchronisation, which rebinds std::cin and std::cout the first time it
// happens. Doing it here first makes main's call a no-op, so the buffers set below stay in place.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::ios::sync_with_stdio(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    // Read the count as the program does; negative counts end it at once.
    std::istringstream probe(input);
    int count = 5;
    probe >> count;
    if (count < 0 || count > kMaxVertices) {
      return 0;
    }
  }
  std::istringstream in(input);
  std::streambuf* const savedIn = std::cin.rdbuf(in.rdbuf());
  {
    const DiscardStdout discard;
    std::cin.clear();
    std::cout.clear();
    quorvaneMain();
  }
  std::cin.rdbuf(savedIn);
  std::cin.clear();
  std::cout.clear();
  return 0;
}
