#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a short session under address-space limits (ulimit -v) in 4 KiB steps, from well below the
# smallest limit at which the banner appears up to the first at which the whole session succeeds,
# several times at each, since the address-space layout is random. Every run must end with status
# 0, or 1 with its one line on standard output or standard error, or the loader's 127: never by a
# signal. Not part of the suites; it takes a minute or two.
#
#   tests/address_space_sweep.sh PROGRAM [RUNS_PER_LIMIT]
set -u
program=$1
runs=${2:-5}
input=$'3\n0 1\n1 2\n'
expected=$(printf '%s' "$input" | "$program")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the session once under a limit of $1 KiB; prints its status.
run_at() {
  (ulimit -v "$1" && exec "$program" <<<"$input" >"$work/out" 2>"$work/err")
  echo $?
}

# The smallest limit at which the program gets as far as its banner, found by halving.
low=1024
high=65536
while ((high - low > 4)); do
  mid=$(((low + high) / 2))
  run_at "$mid" >/dev/null
  if grep -q '^Quorvane' "$work/out" 2>/dev/null; then high=$mid; else low=$mid; fi
done
start=$((low - 64))
echo "the banner first appears at about $high KiB; sweeping from $start KiB"

bad=0
declare -A seen=()
limit=$start
while :; do
  succeeded=0
  for ((i = 0; i < runs; i++)); do
    status=$(run_at "$limit")
    case $status in
      0) [ "$(<"$work/out")" = "$expected" ] && succeeded=$((succeeded + 1)) ;;
      1) grep -q 'Abort\.$' "$work/out" "$work/err" || { echo "$limit KiB: status 1 without its line"; bad=1; } ;;
      127) ;;
      *) echo "$limit KiB: status $status"; bad=1 ;;
    esac
    seen[$status]=$((${seen[$status]:-0} + 1))
  done
  ((succeeded == runs)) && break
  limit=$((limit + 4))
done
echo "swept $start to $limit KiB, $runs runs each; statuses seen:"
for status in "${!seen[@]}"; do echo "  $status: ${seen[$status]} runs"; done
exit $bad
