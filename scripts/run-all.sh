#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test command: builds and runs every test suite, each in its own build tree under build/,
# after making sure the Debian packages they need are installed (need-packages.sh tests).
# Exits non-zero as soon as a build fails, a test fails, or a suite finds no test to run; its last
# line says what passed and how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

scripts/need-packages.sh tests

presets=(ci-gcc ci-clang)
# On x86_64, the 32-bit x86 build too, where this machine runs 32-bit x86 programs at all: a
# kernel may be built without it.
probe=$(mktemp -d)
if [ "$(uname -m)" = x86_64 ] && echo 'int main() { return 0; }' >"$probe/probe.cpp" &&
  g++ -m32 "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null && "$probe/probe"; then
  presets+=(ci-i386)
else
  echo "=== ci-i386 skipped: this machine cannot build or run 32-bit x86 programs"
fi
rm -rf "$probe"
presets+=(asan coverage)

# The fuzz smoke test runs for 60 s on one core: it is built first and runs while the other trees
# build and test, and its verdict is read at the end.
echo "=== fuzz (built now; its 60 s smoke run goes on beside the other trees)"
cmake --preset fuzz
cmake --build --preset fuzz
fuzz_log=build/fuzz/smoke.log
# A session of its own, so that a failure elsewhere ends the fuzzer too, not just ctest.
setsid ctest --preset fuzz >"$fuzz_log" 2>&1 &
fuzz_pid=$!
trap 'kill -- -"$fuzz_pid" 2>/dev/null || true' EXIT

for preset in "${presets[@]}"; do
  echo "=== $preset"
  cmake --workflow --preset "$preset"
done

echo "=== fuzz smoke run"
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
trap - EXIT
cat "$fuzz_log"
[ "$fuzz_status" -eq 0 ] || exit "$fuzz_status"
echo "all tests passed in ${presets[*]} fuzz, in $((SECONDS - started)) s"
