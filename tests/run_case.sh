#!/usr/bin/env bash
# Runs one transcript case against the program and reports every difference.
#
#   run_case.sh PROGRAM CASE_DIR
#
# CASE_DIR/in is piped to PROGRAM. Its standard output must equal CASE_DIR/out byte for byte, its
# standard error CASE_DIR/err (empty when absent), and its exit status CASE_DIR/status (0 when
# absent). Optional markers:
#   limit-kb     caps the program's address space at that many KiB (ulimit -v), so that a huge
#                allocation fails instead of eating the machine's memory;
#   to-dev-full  sends standard output to /dev/full, where every write fails; out is not read.
set -u
program=$1
case_dir=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expected_status=0
[ -f "$case_dir/status" ] && expected_status=$(<"$case_dir/status")
stdout_target=$work/out
[ -e "$case_dir/to-dev-full" ] && stdout_target=/dev/full

(
  if [ -f "$case_dir/limit-kb" ]; then
    ulimit -v "$(<"$case_dir/limit-kb")" || exit 125
  fi
  exec "$program" <"$case_dir/in" >"$stdout_target" 2>"$work/err"
)
status=$?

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
