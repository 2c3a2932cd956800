#!/usr/bin/env bash
# Runs one libFuzzer target for a while and prints one line:
#   NAME: EXECUTIONS executions in ELAPSED s (RATE/s), CRASHES crashes
#   run-target.sh BINARY TARGET_FOLDER WORK_FOLDER SECONDS [libFuzzer flags...]
# SECONDS bounds the run (flags such as -runs=N may end it sooner).
# TARGET_FOLDER holds corpus/ (the seeds, never written) and optionally `dict`,
# `options` (libFuzzer flags, one a line) and `asan_options` (ASAN_OPTIONS for
# the target, one a line, after the defaults below). WORK_FOLDER gets the corpus the run grows
# (kept for the next run), the inputs that failed and the logs. FUZZ_JOBS=N
# runs N processes side by side on the same corpus (the figures are their sum).
# Exit status 0 when nothing failed.
set -uo pipefail
binary=$1 folder=$2 work=$3 seconds=$4
shift 4
jobs=${FUZZ_JOBS:-1}
name=$(basename "$folder")
mkdir -p "$work/corpus" "$work/failed" "${TMPDIR:-/tmp}"
# Absolute: a target may change its working folder.
folder=$(cd "$folder" && pwd) work=$(cd "$work" && pwd)
# Fuzzing wants speed: the quick unwinder records allocations (the tests use the exact one),
# and a smaller quarantine and fill keep the allocator from faulting in fresh pages all the time.
asan_options=${ASAN_OPTIONS:-fast_unwind_on_malloc=1:max_malloc_fill_size=256:quarantine_size_mb=32}
if [ -f "$folder/asan_options" ]; then
    while read -r option; do
        [ -n "$option" ] && [ "${option:0:1}" != "#" ] && asan_options+=":$option"
    done <"$folder/asan_options"
fi
export ASAN_OPTIONS=$asan_options

flags=(-max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb=2560
       -artifact_prefix="$work/failed/")
# One process has nobody's finds to pick up: rereading the corpus folder every second would cost
# it a scan of every file.
[ "$jobs" -eq 1 ] && flags+=(-reload=0)
[ -f "$folder/dict" ] && flags+=(-dict="$folder/dict")
if [ -f "$folder/options" ]; then
    while read -r option; do
        [ -n "$option" ] && [ "${option:0:1}" != "#" ] && flags+=("$option")
    done <"$folder/options"
fi

before=$(ls "$work/failed" | wc -l)
rm -f "$work"/run-*.log
start=$SECONDS
pids=()
for ((job = 1; job <= jobs; job++)); do
    "$binary" "${flags[@]}" "$@" "$work/corpus" "$folder/corpus" >"$work/run-$job.log" 2>&1 &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=$?
done
elapsed=$((SECONDS - start))
executions=0 rate=0
for log in "$work"/run-*.log; do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    r=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    executions=$((executions + ${n:-0})) rate=$((rate + ${r:-0}))
done
crashes=$(($(ls "$work/failed" | wc -l) - before))
[ "$status" -ne 0 ] && [ "$crashes" -eq 0 ] && crashes=1
line="$name: $executions executions in $elapsed s ($rate/s), $crashes crashes"
[ "$jobs" -gt 1 ] && line+=" ($jobs processes)"
if [ "$crashes" -ne 0 ]; then
    echo "$line; exit status $status, inputs kept in $work/failed, logs $work/run-*.log"
    grep -h -m1 -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|fuzz: invariant)' "$work"/run-*.log
    exit 1
fi
echo "$line"
