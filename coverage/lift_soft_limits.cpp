// SPDX-License-Identifier: MIT
// Linked into the program only in a tree built for coverage. A test that holds the program to a
// file-size, data-segment, address-space or stack limit lowers only the soft limit and leaves the
// hard one as it was. The coverage runtime writes its counters as the process exits, after the
// program's last call of its own, and held to such a limit it would leave them cut short, or
// crash when its allocation fails or its stack runs out. This lifts each soft limit back to the
// hard one just before: destructors of the default priority run before the runtime's, which
// takes a reserved, lower one. The program itself is the same either way.
#include <initializer_list>
#include <sys/resource.h>

namespace {

__attribute__((destructor)) void liftSoftLimits() {
  for (const int resource : {RLIMIT_FSIZE, RLIMIT_DATA, RLIMIT_AS, RLIMIT_STACK}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      (void)::setrlimit(resource, &limit);
    }
  }
}

} // namespace
