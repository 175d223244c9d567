// SPDX-License-Identifier: MIT
// Preloaded into the real program (LD_PRELOAD) to make every malloc of 64 KiB or more fail, as a
// data-segment limit too tight for them would, but at the same point on every run: the stream
// buffers' storage is the only such block a session asks for. Smaller blocks, and calloc and
// realloc, go to the C library as usual.
#include <cerrno>
#include <cstddef>

// NOLINTNEXTLINE(bugprone-reserved-identifier): the C library's own entry point
extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size) {
  if (size >= (std::size_t{64} << 10)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
