#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every test suite, each in its own build tree under build/, after making sure
# the Debian packages they need are installed (see need-packages.sh), together with any named in
# QUORVANE_MORE_PACKAGES, so that a fresh machine updates its package lists once.
# Exits non-zero as soon as a build fails, a test fails, or a suite finds no test to run; its last
# line says what passed and how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

# The compilers and build tools; GoogleTest; clang's sanitizer and libFuzzer runtimes; the
# checkers that some tests run the program under; and gcovr, for the coverage report.
# shellcheck disable=SC2086 # the extra packages are a list of words
tests/need-packages.sh cmake ninja-build g++ clang libclang-rt-dev libgtest-dev valgrind strace \
  gcovr ${QUORVANE_MORE_PACKAGES:-}

presets=(ci-gcc ci-clang asan coverage fuzz)
for preset in "${presets[@]}"; do
  echo "=== $preset"
  if [ "$preset" = fuzz ]; then
    echo "(the fuzz smoke test runs for 60 s once it is built)"
  fi
  cmake --workflow --preset "$preset"
done
echo "all tests passed in ${presets[*]}, in $((SECONDS - started)) s"
