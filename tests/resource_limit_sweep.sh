#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a short session under each data-segment, stack and address-space limit (ulimit -d, -s and
# -v), in steps of 8, 4 and 64 KiB, from 0 up, until the whole session has run at several limits
# in a row: once with the environment the sweep was started with, and once more with 32 KiB of
# variables added to it, as the stack holds the environment's strings. The limit is set by prlimit
# right before it execs the program, so that it binds the program alone, not a shell or env; each
# run is traced by strace, from outside the limit.
#
# Each run must end in one of these ways:
#   - it completes the session with its exact bytes and status 0;
#   - it exits 1 with one of the program's own lines, by its exact text, after a prefix of the
#     session's bytes: the storage line on standard error, or, when the graph itself finds no
#     memory, the graph's memory line last on standard output, where all its diagnostics go;
#   - it never started: killed by a signal before the program could do anything (the kernel or
#     the loader gave up, and the log shows no read or write of descriptors 0, 1 or 2 by the
#     program before the signal), or refused by the loader with status 127 and its own one line,
#     with no read or write of those descriptors in the log.
#     Nothing the program does can help there;
#   - prlimit could not launch it at all (status 126 or 127 with prlimit's own line): the limit
#     leaves no room for the environment, so that run says nothing of the program and is counted
#     apart.
# For each limit and environment it prints the last limit at which the program could not start
# and the first from which the whole session ran. A soft data limit of 0 binds nothing: the kernel
# ignores it, for the sake of valgrind, so the session runs whole there.
#
#   tests/resource_limit_sweep.sh PROGRAM
set -u
program=$1
input=$'3\n0 1\n1 2\n'
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s' "$input" | "$program" >"$work/expected" || { echo "the session fails without a limit"; exit 1; }
strace=$(command -v strace) || { echo "strace is needed: scripts/need-packages.sh tests"; exit 1; }
prlimit=$(command -v prlimit) || { echo "prlimit is needed, and every Debian system has it"; exit 1; }

# How the last run ended, from its strace log: "started" once the program has read or written a
# standard descriptor, then "killed" when a signal ended it.
trace_verdict() {
  awk -v program="$program" '
    index($0, "execve(\"" program "\"") && / = 0$/ { execed = 1; next }
    execed && /(read\(0,|write\([012],)/ { started = 1 }
    /\+\+\+ killed by / { killed = 1 }
    END { printf "%s %s\n", (started ? "started" : "unstarted"), (killed ? "killed" : "exited") }
  ' "$dir/log"
}

bad=0
storage_line='quorvane: not enough memory for standard input and output. Abort.'
# The graph's memory lines this session can give: for the count, or for an entry of its pairs.
graph_lines='^(Graph: not enough memory for 3 vertices|addAdj: not enough memory for adjacency (0, 1|1, 0|1, 2|2, 1))\. Abort\.$'

# True when the first $2 bytes of file $1 are the session's own first $2 bytes.
starts_the_session() {
  [ "$2" -ge 0 ] && [ "$2" -le "$(wc -c <"$work/expected")" ] && cmp -s -n "$2" "$1" "$work/expected"
}

# Judges a run that ended with status $1 and did not complete, from $dir/out and $dir/err, and
# from verdict, the log's (trace_verdict), or "untraced" for a run with no log; sets
# outcome to refused, unstarted or unlaunched, and refusal to its line, or reports the run.
judge_failure() {
  local status=$1 last_out
  outcome=
  last_out=$(tail -n 1 "$dir/out")
  if [ "$status" -eq 126 ] || [ "$status" -eq 127 ] &&
    grep -qx "prlimit: failed to execute $program: .*" "$dir/err" && ! [ -s "$dir/out" ]; then
    outcome=unlaunched
  elif [ "$status" -eq 127 ] && ! [ -s "$dir/out" ] && [ "$(wc -l <"$dir/err")" -eq 1 ] &&
    ! grep -q '^quorvane: ' "$dir/err" && [[ $verdict = "unstarted exited" || $verdict = untraced ]]; then
    # The loader's own refusal, with its one line ("cannot allocate TLS data structures for
    # initial thread", "error while loading shared libraries: ..."): the program never ran, as
    # the log shows where there is one.
    outcome=unstarted
  elif [ "$status" -eq 1 ] && [ "$(cat "$dir/err")" = "$storage_line" ] && ! [ -s "$dir/out" ]; then
    outcome=refused refusal=$storage_line
  elif [ "$status" -eq 1 ] && ! [ -s "$dir/err" ] && grep -qE "$graph_lines" <<<"$last_out" &&
    starts_the_session "$dir/out" $(($(wc -c <"$dir/out") - ${#last_out} - 1)); then
    outcome=refused refusal=$last_out
  else
    echo "$label $kib KiB: status $status without one of the program's own lines after a prefix of the session:"
    sed 's/^/    out: /' "$dir/out" | tail -n 3
    sed 's/^/    err: /' "$dir/err" | tail -n 3
    bad=1
  fi
}

# Runs the session once with resource $1 (prlimit's name) at $2 KiB; sets outcome to completed,
# refused, unstarted or unlaunched, and reports anything else.
run_under() {
  local resource=$1 kib=$2 status verdict
  # In a subshell whose own standard error is discarded, and which waits rather than execs, so
  # that the shell's note of a signal is not printed: the signal is judged below.
  (
    "$strace" -f -qq -o "$dir/log" -e trace=execve,read,write \
      "$prlimit" --"$resource=$((kib * 1024)):" -- "$program" <<<"$input" >"$dir/out" 2>"$dir/err"
    exit $?
  ) 2>/dev/null
  status=$?
  verdict=$(trace_verdict)
  outcome=
  if [ $status -eq 0 ]; then
    if cmp -s "$dir/out" "$work/expected"; then outcome=completed; else
      echo "$label $kib KiB: wrong bytes"; bad=1
    fi
  elif [ $status -ge 128 ]; then
    if [ "$verdict" = "unstarted killed" ]; then outcome=unstarted; else
      echo "$label $kib KiB: killed by signal $((status - 128)) after the program had started"
      bad=1
    fi
  else
    judge_failure "$status"
  fi
}

# Sweeps resource ($1, as prlimit names it) in steps of $2 KiB from 0, until the session has
# completed at 8 limits in a row or the limit reaches $3 KiB.
sweep() {
  local resource=$1 step=$2 most=$3 kib=0 in_a_row=0 last_unstarted=none first_whole=none
  local counts_completed=0 counts_refused=0 counts_unstarted=0 counts_unlaunched=0
  local first_whole_kib=0
  refusal=
  while [ $in_a_row -lt 8 ] && [ $kib -le "$most" ]; do
    run_under "$resource" "$kib"
    case $outcome in
      completed)
        in_a_row=$((in_a_row + 1)) counts_completed=$((counts_completed + 1))
        [ $in_a_row -eq 1 ] && first_whole="$kib KiB" first_whole_kib=$kib
        ;;
      refused) in_a_row=0 counts_refused=$((counts_refused + 1)) ;;
      unstarted) in_a_row=0 counts_unstarted=$((counts_unstarted + 1)) last_unstarted="$kib KiB" ;;
      unlaunched)
        in_a_row=0 counts_unlaunched=$((counts_unlaunched + 1)) last_unstarted="$kib KiB"
        ;;
      *) in_a_row=0 ;;
    esac
    kib=$((kib + step))
  done
  if [ $in_a_row -lt 8 ]; then
    echo "$label: the session never ran whole up to $most KiB"
    bad=1
  fi
  echo "$label: last could not start at $last_unstarted, first ran whole at $first_whole" \
    "($counts_unlaunched runs could not be launched with the environment, $counts_unstarted" \
    "could not start, $counts_refused refused, $counts_completed completed)"
  [ -z "$refusal" ] || echo "  the last refusal: $refusal"
  if [ "$resource" = stack ]; then
    stack_band "$first_whole_kib"
  fi
}

# Where a stack limit leaves the program just enough to start, a session that needed more stack
# than it had touched by its first write would die halfway, with output given; the stack's
# random offset puts only a few runs of a sweep there. So the 20 KiB up to 4 KiB past the first
# limit at which the session ran whole ($1) are tried again in 1 KiB steps, 24 runs at each,
# untraced: the program's first call is the write of its banner, so a run that wrote nothing
# did nothing before its signal. Each run must complete, end with a line, or be killed with
# nothing written.
stack_band() {
  local from=$(($1 > 16 ? $1 - 16 : 0)) to=$(($1 + 4)) kib run status deaths=0 runs=0 verdict=untraced
  for ((kib = from; kib <= to; kib++)); do
    for ((run = 0; run < 24; run++)); do
      (
        "$prlimit" --stack="$((kib * 1024)):" -- "$program" <<<"$input" >"$dir/out" 2>"$dir/err"
        exit $?
      ) 2>/dev/null
      status=$?
      runs=$((runs + 1))
      if [ $status -ge 128 ]; then
        if [ -s "$dir/out" ] || [ -s "$dir/err" ]; then
          echo "$label $kib KiB: killed by signal $((status - 128)) after writing"; bad=1
        fi
        deaths=$((deaths + 1))
      elif [ $status -eq 0 ]; then
        cmp -s "$dir/out" "$work/expected" || { echo "$label $kib KiB: wrong bytes"; bad=1; }
      else
        judge_failure "$status"
      fi
    done
  done
  echo "  and from $from to $to KiB in 1 KiB steps, $runs runs: $deaths killed before writing"
}

# bash's plain `ulimit -d 0` sets the hard limit too, which the kernel does not ignore: the
# program must then be killed before it has written anything, as the README says.
dir=$work/hard-data
mkdir "$dir"
(
  "$prlimit" --data=0:0 -- "$program" <<<"$input" >"$dir/out" 2>"$dir/err"
  exit $?
) 2>/dev/null
status=$?
if [ $status -lt 128 ] || [ -s "$dir/out" ] || [ -s "$dir/err" ]; then
  echo "a hard data limit of 0: status $status, $(wc -c <"$dir/out") bytes written"
  bad=1
else
  echo "a hard data limit of 0: killed by signal $((status - 128)) before writing anything"
fi

# The six sweeps run side by side, each in a folder of its own, and report in order.
jobs=()
for environment in ordinary large; do
  if [ $environment = large ]; then
    # 32 KiB of variables, in 32 of 1 KiB each, beside those already there.
    pad=$(printf '%01024d' 0)
    for i in $(seq 1 32); do export "QUORVANE_SWEEP_PAD_$i=$pad"; done
  fi
  for limit in "data -d 8 4096" "stack -s 4 1024" "as -v 64 65536"; do
    read -r resource option step most <<<"$limit"
    dir=$work/${#jobs[@]}
    mkdir "$dir"
    (
      label="ulimit $option, $environment environment"
      sweep "$resource" "$step" "$most"
      exit $bad
    ) >"$dir/report" &
    jobs+=("$!:$dir")
  done
done
for job in "${jobs[@]}"; do
  wait "${job%%:*}" || bad=1
  cat "${job#*:}/report"
done
exit $bad
