// SPDX-License-Identifier: MIT
#include "console.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace {

constexpr std::size_t kInputBytes = FdInputBuffer::kCapacity;
constexpr std::size_t kOutputBytes = FdOutputBuffer::kCapacity;

// Writes, on standard error, the one line that says a standard stream failed, and why.
void reportStreamFailure(const char* what, int error) {
  std::cerr << "quorvane: cannot " << what << ": " << std::strerror(error) << ". Abort.\n";
}

void outputFailed(int error) {
  reportStreamFailure("write to standard output", error);
  std::exit(EXIT_FAILURE);
}

void inputFailed(int error) {
  Console::endPromptLine();
  reportStreamFailure("read standard input", error);
  std::exit(EXIT_FAILURE);
}

} // namespace

Console::Storage::Storage() : bytes_(static_cast<char*>(std::malloc(kInputBytes + kOutputBytes))) {
  if (bytes_ == nullptr) {
    std::cerr << "quorvane: not enough memory for standard input and output. Abort.\n";
    std::exit(EXIT_FAILURE);
  }
}

Console::Storage::~Storage() { std::free(bytes_); }

Console::Console()
    : input_(STDIN_FILENO, storage_.input(), kInputBytes, SystemCalls::real(), inputFailed),
      output_(STDOUT_FILENO, storage_.output(), kOutputBytes, SystemCalls::real(), outputFailed),
      installed_(output_), savedIn_(std::cin.rdbuf(&input_)) {}

Console::~Console() { std::cin.rdbuf(savedIn_); }

void Console::endPromptLine() { OutputLine().end(); }
