// SPDX-License-Identifier: MIT
#include "console.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <unistd.h>

namespace {

// Writes text on standard error in one write(2) when the descriptor takes it whole, waiting for
// room as standard output does, so that a line is never interleaved with another program's or
// cut short by a non-blocking descriptor. If standard error fails too, there is nobody to tell.
void writeToStandardError(std::string_view text) {
  char unused[1];
  FdOutputBuffer standardError(STDERR_FILENO, unused, sizeof unused);
  (void)standardError.putAndFlush(text.data(), text.size());
}

// Writes, on standard error, the one line that says a standard stream failed, and why, then ends
// the process with status 1.
[[noreturn]] void reportStreamFailure(std::string_view what, int error) {
  // "quorvane: cannot " what ": " reason ". Abort.\n", the reason cut to what fits.
  char line[256];
  std::size_t used = 0;
  const auto append = [&line, &used](std::string_view piece) {
    const std::size_t taken = std::min(piece.size(), sizeof line - used);
    std::memcpy(line + used, piece.data(), taken);
    used += taken;
  };
  constexpr std::string_view kEnd = ". Abort.\n";
  append("quorvane: cannot ");
  append(what);
  append(": ");
  const std::string_view reason = std::strerror(error);
  append(reason.substr(0, std::min(reason.size(), sizeof line - used - kEnd.size())));
  append(kEnd);
  writeToStandardError({line, used});
  std::exit(EXIT_FAILURE);
}

// The stack reserved for the deepest part of a session below the console's frame: a pass with a
// refusal, the failure line and the way out through std::exit. What they need was measured, in
// the optimised and the unoptimised build, at well under this (doc/measurements.md), so the
// reserve leaves room for another compiler's frames.
constexpr std::size_t kStackReserve = std::size_t{16} << 10;

// Touches kStackReserve bytes of stack below its caller, from the top down, one byte in every 256.
// The stack never shrinks, so once this has returned the session runs within pages it already
// has; and where a limit leaves less, the process ends here, having read and written nothing.
[[gnu::noinline]] void reserveStack() {
  volatile char reserve[kStackReserve];
  for (std::size_t offset = kStackReserve; offset > 0; offset -= 256) {
    reserve[offset - 1] = 0;
  }
  (void)reserve[0];
}

} // namespace

Console::Storage::Storage() : bytes_(static_cast<char*>(std::malloc(kInputBytes + kOutputBytes))) {
  if (bytes_ == nullptr) {
    writeToStandardError("quorvane: not enough memory for standard input and output. Abort.\n");
    std::exit(EXIT_FAILURE);
  }
}

Console::Storage::~Storage() { std::free(bytes_); }

Console::ProcessSetup::ProcessSetup() {
  (void)std::signal(SIGXFSZ, SIG_IGN);
  reserveStack();
}

Console::Console()
    : input_(STDIN_FILENO, storage_.input(), Storage::kInputBytes, SystemCalls::real(),
             {inputFailed, this}),
      output_(STDOUT_FILENO, storage_.output(), Storage::kOutputBytes, SystemCalls::real(),
              {outputFailed, this}),
      installed_(output_), savedIn_(std::cin.rdbuf(&input_)) {}

void Console::outputFailed(void* console, int error) {
  const int readError = static_cast<Console*>(console)->readError_;
  if (readError != 0) {
    // The read failed first, and this was the line end that followed it.
    reportStreamFailure("read standard input", readError);
  }
  reportStreamFailure("write to standard output", error);
}

void Console::inputFailed(void* console, int error) {
  static_cast<Console*>(console)->readError_ = error;
  // The prompt's line is ended, as at the end of input, so that the failure's line on a terminal
  // starts on a line of its own.
  OutputLine().end();
  reportStreamFailure("read standard input", error);
}

Console::~Console() { std::cin.rdbuf(savedIn_); }
