#!/usr/bin/env bash
# Builds and runs every test suite, each in its own build tree under build/, after making sure
# the Debian packages they need are installed (see need-packages.sh).
# Exits non-zero as soon as a build fails, a test fails, or a suite finds no test to run.
set -euo pipefail
cd "$(dirname "$0")/.."

# The compilers and build tools; GoogleTest; clang's sanitizer and libFuzzer runtimes; and the
# checkers that some tests run the program under.
tests/need-packages.sh cmake ninja-build g++ clang libclang-rt-dev libgtest-dev valgrind strace

for preset in ci-gcc ci-clang asan fuzz; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done
