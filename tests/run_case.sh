#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one transcript case against the program and reports every difference.
#
#   run_case.sh PROGRAM CASE_DIR [WRAPPER...]
#
# CASE_DIR/in is piped to PROGRAM. Its standard output must equal CASE_DIR/out byte for byte, its
# standard error CASE_DIR/err (empty when absent), and its exit status CASE_DIR/status (0 when
# absent). Optional markers:
#   limit-kb     caps the program's address space at that many KiB (ulimit -v), so that a huge
#                allocation fails instead of eating the machine's memory;
#   stack-kb     caps the program's stack at that many KiB (ulimit -s);
#   to-dev-full  sends standard output to /dev/full, where every write fails; out is not read.
# A WRAPPER command (valgrind, say) runs the program under it; the wrapper `preload LIBRARY` instead
# preloads that library into the program (LD_PRELOAD), through a link in a folder of its own,
# since the loader splits LD_PRELOAD at spaces and the build's path may hold some. A case that
# runs over half of the test's deadline (QUORVANE_TEST_TIMEOUT, in seconds, 60 when unset), or
# whose limit cannot be set, fails like any other, with a line that says which instead of a diff. With
# QUORVANE_SANITIZED set, no address-space limit is applied (the sanitizer reserves far more than
# any limit would allow), nor a stack limit (its runtime needs more), and the one warning the sanitizer prints for a refused huge allocation
# is passed over.
set -u
deadline=$((${QUORVANE_TEST_TIMEOUT:-60} / 2))
program=$1
case_dir=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

preload=()
if [ "${1:-}" = preload ]; then
  ln -s "$2" "$work/preloaded.so"
  preload=(env "LD_PRELOAD=$work/preloaded.so")
  shift 2
fi

expected_status=0
[ -f "$case_dir/status" ] && expected_status=$(<"$case_dir/status")
stdout_target=$work/out
[ -e "$case_dir/to-dev-full" ] && stdout_target=/dev/full

(
  # A program that loops on its prompt must fail the case, not fill the disk or stall the run.
  # Each limit is a soft one, which binds the program as a hard one would (see child_process.h).
  ulimit -S -f 65536
  if [ -z "${QUORVANE_SANITIZED:-}" ]; then
    if [ -f "$case_dir/limit-kb" ]; then ulimit -S -v "$(<"$case_dir/limit-kb")" || exit 125; fi
    if [ -f "$case_dir/stack-kb" ]; then ulimit -S -s "$(<"$case_dir/stack-kb")" || exit 125; fi
  fi
  exec timeout "$deadline" "$@" "${preload[@]}" "$program" <"$case_dir/in" >"$stdout_target" 2>"$work/err"
)
status=$?
if [ -n "${QUORVANE_SANITIZED:-}" ]; then
  grep -v -E '^==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes$' "$work/err" \
    >"$work/err.kept"
  mv "$work/err.kept" "$work/err"
fi

# Neither leaves output worth comparing, so say what happened instead of showing a diff.
case $status in
  124) echo "timed out after $deadline s: the program kept running on its own input"; exit 1 ;;
  125) echo "could not set up the case: a limit in limit-kb or stack-kb, or timeout itself, failed"; exit 1 ;;
esac
failed=0
if [ ! -e "$case_dir/to-dev-full" ]; then
  diff -u --label expected-stdout --label actual-stdout "$case_dir/out" "$work/out" || failed=1
fi
expected_err=/dev/null
[ -f "$case_dir/err" ] && expected_err=$case_dir/err
diff -u --label expected-stderr --label actual-stderr "$expected_err" "$work/err" || failed=1
if [ "$status" != "$expected_status" ]; then
  echo "exit status $status, expected $expected_status"
  failed=1
fi
exit "$failed"
