#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures Quorvane and the floor writer against the replay limit on the three workloads, then
# runs the micro-benchmarks.
#
#   bench/run.sh [ROUNDS]
#
# The replay limit is the cheapest program that keeps the dialogue's flush rule: the floor
# writer's own write(2) calls, recorded by an LD_PRELOAD shim and replayed with the same sizes,
# the same bytes and nothing between them. For each workload the script checks that Quorvane,
# the floor and the replay write identical bytes, and that Quorvane makes as many writes as the
# floor. Then it runs the replay, Quorvane and the floor in turn, one warm-up round and ROUNDS
# timed rounds (default 5), with standard output to /dev/null, and prints each program's fastest
# run over the replay's fastest run, and the peak resident memory of each.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
quorvane=build/bench/quorvane
tools=build/bench/bench
work=build/bench/work
mkdir -p "$work"

# Runs $2 with input $1 under the shim, keeping its output in $3 and its write sizes in $4.
record() {
  QUORVANE_WRITE_LOG=$4 LD_PRELOAD=$PWD/$tools/libquorvane-write-log.so "$2" <"$1" >"$3"
}

# The fastest run of program $1 in the times file, in seconds, and its largest peak memory.
fastest() { awk -v p="$1" '$1 == p && (m == "" || $2 < m) { m = $2 } END { print m }' "$work/times"; }
peak() { awk -v p="$1" '$1 == p && $3 > m { m = $3 } END { print m }' "$work/times"; }

printf '%-6s %10s %12s %12s %14s %22s\n' workload writes "Q × replay" "floor × r." "bytes" "peak KiB Q/floor/r."
for shape in path dense wide; do
  input=$work/$shape.in
  "$tools/quorvane-workload" "$shape" >"$input"

  # Quorvane's bytes against the floor's, as the bench preset's test checks them.
  bash bench/same_bytes.sh "$quorvane" "$tools/quorvane-floor" "$tools/quorvane-workload" "$shape" >/dev/null
  record "$input" "$tools/quorvane-floor" "$work/floor.out" "$work/floor.sizes"
  record "$input" "$quorvane" "$work/q.out" "$work/q.sizes"
  "$tools/quorvane-replay" "$work/floor.sizes" "$work/floor.out" >"$work/replay.out"
  if ! cmp -s "$work/replay.out" "$work/floor.out"; then
    echo "$shape: the replay and the floor wrote different bytes" >&2
    exit 1
  fi
  q_writes=$(($(stat -c %s "$work/q.sizes") / 4))
  f_writes=$(($(stat -c %s "$work/floor.sizes") / 4))
  if [ "$q_writes" != "$f_writes" ]; then
    echo "$shape: Quorvane made $q_writes writes where the floor made $f_writes" >&2
    exit 1
  fi
  bytes=$(stat -c %s "$work/floor.out")
  rm -f "$work/q.out" "$work/replay.out" "$work/q.sizes"

  : >"$work/times"
  echo "timing $shape: 1 warm-up and $rounds timed rounds of the replay, Quorvane and the floor" >&2
  for ((i = 0; i <= rounds; i++)); do
    for program in replay q floor; do
      case $program in
        replay) command=("$tools/quorvane-replay" "$work/floor.sizes" "$work/floor.out") ;;
        q) command=("$quorvane") ;;
        floor) command=("$tools/quorvane-floor") ;;
      esac
      result=$("$tools/quorvane-measure" "$input" "${command[@]}")
      ((i > 0)) && echo "$program $result" >>"$work/times" # round 0 only warms the caches
    done
  done
  replay_fastest=$(fastest replay)
  printf '%-6s %10s %12.2f %12.2f %14s %22s\n' "$shape" "$f_writes" \
    "$(awk -v a="$(fastest q)" -v b="$replay_fastest" 'BEGIN { print a / b }')" \
    "$(awk -v a="$(fastest floor)" -v b="$replay_fastest" 'BEGIN { print a / b }')" \
    "$bytes" "$(peak q) / $(peak floor) / $(peak replay)"
done

echo
"$tools/graph_bench" --benchmark_min_time=0.2
