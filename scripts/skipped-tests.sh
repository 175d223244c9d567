#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Prints, one a line, the tests that ctest's output in each LOG names as skipped, from the list of
# the tests that did not run that ends each ctest run ("  12 - name (Skipped)").
#
#   scripts/skipped-tests.sh LOG...
set -euo pipefail
sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$@"
