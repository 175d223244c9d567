// SPDX-License-Identifier: MIT
#ifndef QUORVANE_TESTS_MEMORY_PROBE_H
#define QUORVANE_TESTS_MEMORY_PROBE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Whether this machine, under the limits the test runs with, hands out what a graph of
// vertexCount vertices asks for: two zeroed arrays of one pointer per vertex, held at once. It
// asks the C library directly, never the code under test, so that a row skips only where the
// machine cannot give the memory (a 32-bit address space, say), and a program that refuses what
// the machine gives fails instead.
inline bool machineGivesAGraphOf(long long vertexCount) {
  // An array past PTRDIFF_MAX bytes, as in a 32-bit address space, is never given.
  if (vertexCount < 0 ||
      static_cast<unsigned long long>(vertexCount) > PTRDIFF_MAX / sizeof(void*)) {
    return false;
  }
  const auto count = static_cast<std::size_t>(vertexCount);
  void* const first = std::calloc(count, sizeof(void*));
  void* const second = first != nullptr ? std::calloc(count, sizeof(void*)) : nullptr;
  std::free(second);
  std::free(first);
  return second != nullptr;
}

#endif
