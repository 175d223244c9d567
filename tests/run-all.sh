#!/usr/bin/env bash
# Builds and runs every test suite, each in its own build tree under build/.
# Exits non-zero as soon as a build fails, a test fails, or a suite finds no test to run.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in ci-gcc ci-clang asan fuzz; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done
