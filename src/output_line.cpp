#include "output_line.h"

#include <iostream>
#include <typeinfo>

namespace {

FdOutputBuffer* asFdOutputBuffer(std::streambuf* buffer) {
  return buffer != nullptr && typeid(*buffer) == typeid(FdOutputBuffer)
             ? static_cast<FdOutputBuffer*>(buffer)
             : nullptr;
}

} // namespace

OutputLine::OutputLine() : target_(std::cout.rdbuf()), fdTarget_(asFdOutputBuffer(target_)) {}

void OutputLine::flushThroughStream() {
  spill();
  if (target_->pubsync() != 0) {
    markFailed();
  }
}

void OutputLine::put(const char* data, std::size_t size) {
  const auto count = static_cast<std::streamsize>(size);
  if (target_->sputn(data, count) != count) {
    markFailed();
  }
}

void OutputLine::markFailed() { std::cout.setstate(std::ios::badbit); }
