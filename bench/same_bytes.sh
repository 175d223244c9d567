#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the program and the floor writer give identical bytes for a workload, so that the
# floor the benchmarks compare against stays a floor for the same output.
#
#   same_bytes.sh PROGRAM FLOOR WORKLOAD_GENERATOR SHAPE
set -euo pipefail
program=$1
floor=$2
generator=$3
shape=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$generator" "$shape" >"$work/in"
"$program" <"$work/in" >"$work/program.out"
"$floor" <"$work/in" >"$work/floor.out"
if ! cmp "$work/program.out" "$work/floor.out"; then
  diff <(head -c 100000 "$work/program.out") <(head -c 100000 "$work/floor.out") | head -20
  exit 1
fi
echo "$shape: $(wc -c <"$work/program.out") identical bytes"
