# SPDX-License-Identifier: MIT
# Read only in a tree built for coverage (QUORVANE_COVERAGE, the coverage preset).

# The coverage runtime writes its counters as the program exits, under whatever file-size limit a
# test holds the program to; this lifts that limit back first (see the file).
target_sources(quorvane PRIVATE ${PROJECT_SOURCE_DIR}/cmake/lift_soft_limits.cpp)

# Counters start from zero at every build of the tree, so that a report counts only the tests run
# after it, never a deleted test's or an older build's.
add_custom_target(coverage-reset ALL
  COMMAND find ${PROJECT_BINARY_DIR} -name "*.gcda" -delete
  VERBATIM)

find_program(GCOVR gcovr)
if(NOT GCOVR)
  message(FATAL_ERROR "The coverage report needs gcovr, which the test packages hold. Install "
                      "them with:\n  scripts/need-packages.sh tests")
endif()
add_custom_target(coverage-report
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/coverage-report.sh ${GCOVR} ${PROJECT_SOURCE_DIR}
          ${PROJECT_BINARY_DIR}
  USES_TERMINAL
  VERBATIM)
