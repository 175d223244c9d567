#!/usr/bin/env bash
# Measures Quorvane against the floor writer on the three workloads, then runs the
# micro-benchmarks.
#
#   bench/run.sh [PAIRS]
#
# For each workload: checks that Quorvane and the floor write identical bytes, then times them
# alternately (one warm-up pair, then PAIRS timed pairs, default 5) with standard output going
# to /dev/null, counts their write calls on a short session under strace, and reports the
# median wall and CPU ratios and the peak resident memory of each.
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-5}

for tool in strace /usr/bin/time; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench/run.sh needs $tool (Debian packages strace and time)" >&2
    exit 1
  fi
done

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
quorvane=build/bench/quorvane
floor=build/bench/bench/quorvane-floor
work=build/bench/work
mkdir -p "$work"

# Prints "wall cpu peak_kib" for one run of $1 with input $2.
measure() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$1" <"$2" >/dev/null
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time"
}

# Median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Number of write and writev calls of $1 with input $2.
writes() {
  strace -f -c -e trace=write,writev -o "$work/strace" "$1" <"$2" >/dev/null
  awk '$NF == "write" || $NF == "writev" { calls += $4 } END { print calls + 0 }' "$work/strace"
}

printf '%-6s %11s %10s %16s %17s\n' workload "wall ratio" "CPU ratio" "writes Q / floor" "peak KiB Q / floor"
for shape in path dense wide; do
  input=$work/$shape.in
  build/bench/bench/quorvane-workload "$shape" >"$input"

  if ! cmp <("$quorvane" <"$input") <("$floor" <"$input") >&2; then
    echo "$shape: Quorvane and the floor wrote different bytes" >&2
    exit 1
  fi

  : >"$work/q.times"
  : >"$work/f.times"
  for ((i = 0; i <= pairs; i++)); do
    q=$(measure "$quorvane" "$input")
    f=$(measure "$floor" "$input")
    if ((i > 0)); then # the first pair only warms the caches
      echo "$q" >>"$work/q.times"
      echo "$f" >>"$work/f.times"
    fi
  done

  # The count and two pairs: enough to show the writes per pass without tracing millions.
  head -n 3 "$input" >"$work/$shape.short.in"
  q_writes=$(writes "$quorvane" "$work/$shape.short.in")
  f_writes=$(writes "$floor" "$work/$shape.short.in")

  wall_quorvane=$(awk '{ print $1 }' "$work/q.times" | median)
  wall_floor=$(awk '{ print $1 }' "$work/f.times" | median)
  cpu_quorvane=$(awk '{ print $2 }' "$work/q.times" | median)
  cpu_floor=$(awk '{ print $2 }' "$work/f.times" | median)
  q_peak=$(awk '$3 > m { m = $3 } END { print m }' "$work/q.times")
  f_peak=$(awk '$3 > m { m = $3 } END { print m }' "$work/f.times")
  printf '%-6s %11.2f %10.2f %16s %17s\n' "$shape" \
    "$(awk -v a="$wall_quorvane" -v b="$wall_floor" 'BEGIN { print a / b }')" \
    "$(awk -v a="$cpu_quorvane" -v b="$cpu_floor" 'BEGIN { print a / b }')" \
    "$q_writes / $f_writes" "$q_peak / $f_peak"
done

echo
build/bench/bench/graph_bench --benchmark_min_time=0.2
