#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes the dialogue for a bounded time, seeded with the inputs of the transcript cases.
#
#   run_fuzz.sh FUZZER CASES_DIR SECONDS [LIBFUZZER_FLAGS...]
#
# Each CASES_DIR/*/in is one seed. New inputs go to a scratch corpus, so the cases are only read.
# Any crash, leak, sanitizer report, input that takes over 5 s, or output that differs from the
# model's fails the run, and the input is kept in the current folder as crash-*, leak-* or
# timeout-*.
set -euo pipefail
fuzzer=$1
cases=$2
seconds=$3
shift 3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/corpus" "$scratch/seeds"
for input in "$cases"/*/in; do
  cp "$input" "$scratch/seeds/$(basename "$(dirname "$input")")"
done
"$fuzzer" -max_len=4096 -timeout=5 -max_total_time="$seconds" -print_final_stats=1 \
  "$@" "$scratch/corpus" "$scratch/seeds"
