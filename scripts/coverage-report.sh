#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reports the coverage of src/ that the tests just run in a coverage tree took, and fails below
# 100 % of lines, functions or branches. Exception edges and branches that the compiler made
# where the source has none are left out; what no run can reach is marked in the source itself
# (GCOVR_EXCL_*), each with its reason.
#
#   scripts/coverage-report.sh GCOVR SOURCE_DIR BUILD_DIR
#
# Prints a summary on the console and writes an annotated HTML report to
# BUILD_DIR/report/index.html.
set -euo pipefail
gcovr=$1
source_dir=$2
build_dir=$3
mkdir -p "$build_dir/report"
summary=$build_dir/report/summary.json
"$gcovr" --root "$source_dir" --filter "$source_dir/src/" \
  --exclude-throw-branches --exclude-unreachable-branches \
  --html-details "$build_dir/report/index.html" --json-summary "$summary" \
  --print-summary "$build_dir"
echo "annotated report: $build_dir/report/index.html"
python3 - "$summary" <<'PY'
import json, sys
summary = json.load(open(sys.argv[1]))
short = []
for kind in ("line", "function", "branch"):
    covered, total = summary[kind + "_covered"], summary[kind + "_total"]
    if covered < total:
        short.append(f"{kind} {covered} of {total}")
if short:
    print("coverage below 100 %: " + ", ".join(short) + " (lines, functions, branches); the report says where")
    sys.exit(1)
PY
