#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The static checks, as CI runs them: the formatting of every C++ file with clang-format, then
# clang-tidy over every translation unit of the program, the tests, the fuzzer and the
# benchmarks, each against the build tree that compiles it. The trees must exist: run
# scripts/run-all.sh and cmake --workflow --preset bench first. Exits non-zero, with the findings,
# when either check finds anything.
#
#   scripts/static-checks.sh [--format-only]
#
# --format-only checks the formatting alone, which needs no build tree.
#
# The tools are pinned to one LLVM version, scripts/llvm-version's, which Debian 12, 13 and
# unstable all ship: another version formats and warns differently. The four sets are checked at once, a set's units in parallel.
# The analyzer explores each test function to a smaller budget (max-nodes) than the program's own
# code: the tests' functions build long transcripts and run the program, and at the default
# budget it spends several seconds on every one of them, minutes in all on two cores.
set -euo pipefail
cd "$(dirname "$0")/.."
llvm=$(<scripts/llvm-version)

# The C++ files: git's list in a checkout of this project's own, or else, as in the release
# tarball, every one under the folders that hold C++, leaving out the build trees. An empty list
# means the list could not be made, and is a failure, not a pass.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
  listing=$(git ls-files '*.cpp' '*.h') || { echo "git ls-files failed"; exit 1; }
else
  listing=$(find src tests fuzz bench support coverage -path '*/build' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sort) ||
    { echo "the C++ files could not be listed"; exit 1; }
fi
mapfile -t sources <<<"$listing"
if [ -z "$listing" ] || [ ${#sources[@]} -eq 0 ]; then
  echo "no C++ file found to check: run this from the project's source folder"
  exit 1
fi
"clang-format-$llvm" --dry-run --Werror "${sources[@]}"
echo "clang-format-$llvm: all ${#sources[@]} C++ files are formatted"
[ "${1:-}" != --format-only ] || exit 0

jobs=$(nproc)
mkdir -p build
# Checks the units of folder $2 against build tree $1, with any further clang-tidy arguments.
tidy() {
  local tree=$1 dir=$2
  shift 2
  "run-clang-tidy-$llvm" -quiet -j "$jobs" -p "build/$tree" "$@" "$PWD/$dir/.*\.cpp\$" \
    >"build/tidy-$dir.log" 2>&1
}
pids=()
tidy ci-gcc src &
pids+=($!)
tidy ci-gcc tests -extra-arg=-Xclang -extra-arg=-analyzer-config -extra-arg=-Xclang \
  -extra-arg=max-nodes=40000 &
pids+=($!)
tidy fuzz fuzz &
pids+=($!)
tidy bench bench &
pids+=($!)
failed=0
for pid in "${pids[@]}"; do
  wait "$pid" || failed=1
done
if [ $failed -ne 0 ]; then
  cat build/tidy-*.log |
    grep -v -E '^(clang-tidy|\[[0-9]+/[0-9]+\]|Suppressed|Use -header-filter|[0-9]+ warnings? generated)'
  exit 1
fi
echo "clang-tidy-$llvm: no finding in src, tests, fuzz or bench"
