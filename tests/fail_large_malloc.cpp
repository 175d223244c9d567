// SPDX-License-Identifier: MIT
// Preloaded into the real program (LD_PRELOAD) to make every malloc of a stream buffer's capacity
// or more fail, as a data-segment limit too tight for them would, but at the same point on every
// run. A session asks for two such blocks: the stream buffers' storage, which the program must
// then do without, with its memory line; and, before main, the C++ runtime's emergency pool for
// exceptions (some 70 KiB), which the runtime does without, since nothing here throws. Smaller
// blocks, and calloc and realloc, go to the C library as usual.
#include <cerrno>
#include <cstddef>

#include "fd_buffers.h"

// NOLINTNEXTLINE(bugprone-reserved-identifier): the C library's own entry point
extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size) {
  if (size >= FdInputBuffer::kCapacity) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}
