#!/usr/bin/env bash
# Runs every fuzz target of a build folder for FUZZ_SECONDS each, FUZZ_JOBS at a time, from its
# seeds in fuzz/corpus/NAME/ (and its dictionary fuzz/NAME.dict). New inputs collect in
# BUILD/fuzz-corpus/NAME/; an input that breaks a target is kept as fuzz/findings/NAME-*
# with NAME-*.replay, the command that runs it again. Exits non-zero when any target broke.
#   scripts/fuzz.sh [BUILD] [NAME...]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
shift || true
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
root=$(pwd)
mkdir -p fuzz/findings "$build/fuzz-logs"

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for t in "$build"/fuzz/*_fuzz; do names+=("$(basename "$t")"); done
fi

run_one() {
  local name=$1 bin="$root/$build/fuzz/$1" log="$root/$build/fuzz-logs/$1.log"
  local work="$root/$build/fuzz-corpus/$name" seeds="$root/fuzz/corpus/$name"
  local prefix="$root/fuzz/findings/$name-"
  mkdir -p "$work" "$seeds"
  local dict=()
  [ -f "fuzz/$name.dict" ] && dict=("-dict=$root/fuzz/$name.dict")
  "$bin" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$prefix" "${dict[@]}" "$work" "$seeds" >"$log" 2>&1
  local rc=$?
  local stats
  stats=$(grep -E '^(#[0-9]+\s+DONE|stat::number_of_executed_units)' "$log" | tr '\n' ' ')
  if [ $rc -ne 0 ]; then
    for f in "$prefix"*; do
      case "$f" in *.replay) continue ;; esac
      [ -e "$f" ] && [ ! -e "$f.replay" ] && echo "$build/fuzz/$name fuzz/findings/$(basename "$f")" >"$f.replay"
    done
    echo "$name: FOUND a fault (log: $log): $(grep -m1 -E 'ERROR|broken after|runtime error' "$log")"
    cat "$prefix"*.replay 2>/dev/null | sed 's/^/  replay: /'
    return 1
  fi
  echo "$name: ok, $stats"
}
export -f run_one
export root build seconds

results=$(printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {})
echo "$results"
broken=$(grep -c "FOUND a fault" <<<"$results" || true)
echo "fuzz targets: $((${#names[@]} - broken)) passed, $broken failed"
[ "$broken" -eq 0 ]
