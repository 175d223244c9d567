#!/usr/bin/env bash
# Fuzzes the dialogue for a bounded time, starting from the committed seeds.
#
#   run_fuzz.sh FUZZER SEED_DIR SECONDS [LIBFUZZER_FLAGS...]
#
# New inputs go to a scratch corpus, so the seed folder is only read. Any crash, leak, sanitizer
# report or input that takes over 5 s fails the run, and the input is kept in the current
# folder as crash-*, leak-* or timeout-*.
set -euo pipefail
fuzzer=$1
seeds=$2
seconds=$3
shift 3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$fuzzer" -max_len=4096 -timeout=5 -max_total_time="$seconds" -print_final_stats=1 \
  "$@" "$scratch" "$seeds"
