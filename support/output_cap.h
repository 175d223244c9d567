// SPDX-License-Identifier: MIT
#ifndef QUORVANE_TESTS_OUTPUT_CAP_H
#define QUORVANE_TESTS_OUTPUT_CAP_H

#include <cstddef>

// Output past this much means the code under test is looping: a harness stops collecting there,
// and fails, rather than fill the machine's memory. No session of the tests comes near it.
constexpr std::size_t kOutputCap = std::size_t{256} << 20;

#endif
