#!/usr/bin/env bash
# Build the fuzz preset (clang, libFuzzer, ASan + UBSan) and run every fuzz
# target for a bounded time on a scratch copy of its seed corpus. Any crash,
# hang, sanitizer report or mismatch fails the run; the input that caused it
# is kept under build/fuzz/artifacts/<target>/.
#
#   fuzz/run.sh [seconds per target, default 30]      (CI)
#   fuzz/run.sh --long MINUTES                          MINUTES per target
#
# The grown corpora stay in build/fuzz/run/<target>/; fuzz/coverage.sh
# replays them, and `fuzz/run.sh --keep` after a run merges what adds
# coverage into fuzz/corpus/ (minimised by libFuzzer's -merge=1).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=30
keep=0
case "${1:-}" in
  --long)
    [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || { echo "usage: fuzz/run.sh --long MINUTES"; exit 2; }
    seconds=$((60 * $2))
    ;;
  --keep) keep=1 ;;
  "") ;;
  *)
    [[ "$1" =~ ^[1-9][0-9]*$ ]] || { echo "usage: fuzz/run.sh [seconds] | --long MINUTES | --keep"; exit 2; }
    seconds="$1"
    ;;
esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/fuzz
work=build/fuzz/run

if [ "$keep" -eq 1 ]; then
  for source in fuzz/fuzz_*.cpp; do
    target="$(basename "$source" .cpp)"
    [ -d "$work/$target" ] || continue
    before=$(ls fuzz/corpus/"$target" | wc -l)
    "$bin/$target" -merge=1 -max_len=8192 fuzz/corpus/"$target" "$work/$target" >/dev/null 2>&1
    echo "$target: $before -> $(ls fuzz/corpus/"$target" | wc -l) files in fuzz/corpus/$target"
  done
  exit 0
fi

rm -rf "$work"
mkdir -p "$work"
failed=0
summary=()
for source in fuzz/fuzz_*.cpp; do
  target="$(basename "$source" .cpp)"
  corpus="$work/$target"
  artifacts="build/fuzz/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  cp fuzz/corpus/"$target"/* "$corpus"/
  log="$work/$target.log"
  status=0
  "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1 || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  speed="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)"
  cov="$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)"
  if [ "$status" -eq 0 ]; then
    summary+=("$target: ok, ${runs:-?} runs in ${seconds} s (${speed:-?}/s), ${cov:-cov: ?}")
  else
    failed=1
    summary+=("$target: FAILED (exit $status), log $log, inputs in $artifacts/")
    grep -E 'MISMATCH|ERROR|runtime error|SUMMARY' -A3 "$log" | head -20 || true
  fi
done
printf '%s\n' "${summary[@]}"
exit "$failed"
