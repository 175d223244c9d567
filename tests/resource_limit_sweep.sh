#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a short session under each data-segment limit (ulimit -d) from 64 KiB to 1 MiB and each
# stack limit (ulimit -s) from 16 KiB to 256 KiB, in 8 KiB steps. No run may end by a signal:
# each either completes the session with its exact bytes and status 0, or exits non-zero with a
# line that says why: on standard error, its own or the dynamic loader's, or, when the graph
# itself finds no memory, the program's memory line as the last line of standard output, where
# all its diagnostics go. Prints how many runs ended each way.
#
#   tests/resource_limit_sweep.sh PROGRAM
set -u
program=$1
input=$'3\n0 1\n1 2\n'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s' "$input" | "$program" >"$work/expected" || { echo "the session fails without a limit"; exit 1; }

bad=0
# Runs the session once under `ulimit $1 $2`, and judges how it ended.
run_under() {
  local option=$1 kib=$2 status
  # The soft limit alone, which binds the program as a hard one would (see child_process.h). The
  # stack limit also holds the environment's strings, and the kernel starts the stack at a random
  # offset of up to 8 KiB, so at 16 KiB a large environment leaves even /bin/true too little; the
  # program reads no variable, so it runs with none, and the room left is what it needs itself.
  (ulimit -S "$option" "$kib" && exec env -i "$program" <<<"$input" >"$work/out" 2>"$work/err")
  status=$?
  if [ $status -eq 0 ]; then
    cmp -s "$work/out" "$work/expected" || { echo "ulimit $option $kib: wrong bytes"; bad=1; }
    completed=$((completed + 1))
  elif [ $status -ge 128 ]; then
    echo "ulimit $option $kib: killed by signal $((status - 128))"
    bad=1
  elif [ -s "$work/err" ]; then
    refused=$((refused + 1))
    last_line=$(tail -n 1 "$work/err")
  elif tail -n 1 "$work/out" | grep -qE '^(Graph|addAdj): not enough memory for .*\. Abort\.$'; then
    refused=$((refused + 1))
    last_line=$(tail -n 1 "$work/out")
  else
    echo "ulimit $option $kib: status $status with no line that says why"
    bad=1
  fi
}

for option in -d -s; do
  completed=0 refused=0 last_line=
  if [ "$option" = -d ]; then range=$(seq 64 8 1024); else range=$(seq 16 8 256); fi
  for kib in $range; do
    run_under "$option" "$kib"
  done
  echo "ulimit $option: $completed runs completed, $refused refused${last_line:+, the last with: $last_line}"
done
exit $bad
