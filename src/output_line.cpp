#include "output_line.h"

#include <iostream>

void OutputLine::end() {
  *this << "\n";
  spill();
  if (std::cout.rdbuf()->pubsync() != 0) {
    std::cout.setstate(std::ios::badbit);
  }
}

void OutputLine::put(const char* data, std::size_t size) {
  const auto count = static_cast<std::streamsize>(size);
  if (std::cout.rdbuf()->sputn(data, count) != count) {
    std::cout.setstate(std::ios::badbit);
  }
}
