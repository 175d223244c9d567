#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test command: builds and runs every test suite, each in its own build tree under build/,
# after making sure the Debian packages they need are installed (need-packages.sh tests, and i386
# for the 32-bit tree). Exits non-zero as soon as a build fails, a test fails, or a suite finds no
# test to run; its last lines say what passed, how long it took, and which tests were skipped.
#
# The 32-bit x86 tree needs packages of its own. Without them, and not as root, it is named as not
# run, with the commands that install what it needs, and every other tree still runs; under CI
# (CI=true, as .ci/run exports it) nothing may be left out, so that is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
in_ci=false
[ "${CI:-}" = true ] && in_ci=true

scripts/need-packages.sh tests

presets=(ci-gcc ci-clang)
not_run=()
# On x86_64, the 32-bit x86 build too, where this machine runs 32-bit x86 programs at all: a
# kernel may be built without it, and that is the machine's to decide, in CI too.
if [ "$(uname -m)" = x86_64 ]; then
  if ! scripts/need-packages.sh i386; then
    $in_ci && { echo "=== ci-i386 cannot run without its packages, and under CI every tree must"; exit 1; }
    not_run+=("ci-i386: its packages are missing (the commands above install them)")
  else
    probe=$(mktemp -d)
    echo 'int main() { return 0; }' >"$probe/probe.cpp"
    if ! g++ -m32 "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
      rm -rf "$probe"
      echo "=== g++ -m32 cannot build a program although the i386 packages are installed"
      exit 1
    elif "$probe/probe"; then
      presets+=(ci-i386)
    else
      not_run+=("ci-i386: this machine's kernel does not run 32-bit x86 programs")
    fi
    rm -rf "$probe"
  fi
fi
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

skipped=()
for preset in "${presets[@]}"; do
  echo "=== $preset"
  log=build/$preset-workflow.log
  mkdir -p build
  cmake --workflow --preset "$preset" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
  while IFS= read -r line; do
    skipped+=("$preset: $line")
  done < <(scripts/skipped-tests.sh "$log")
done

echo "=== fuzz smoke run"
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
trap - EXIT
cat "$fuzz_log"
[ "$fuzz_status" -eq 0 ] || exit "$fuzz_status"
echo "all tests passed in ${presets[*]} fuzz, in $((SECONDS - started)) s"
for tree in "${not_run[@]}"; do
  echo "not run: $tree"
done
echo "${#skipped[@]} tests skipped"
for test in "${skipped[@]}"; do
  echo "  skipped: $test"
done
