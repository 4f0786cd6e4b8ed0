#!/usr/bin/env bash
# Runs every fuzz target at once, each for SECONDS, starting from its
# committed corpus (tests/fuzz/corpus/<target>), and prints for each the
# inputs run and their rate. Exits 1 on any finding (a sanitizer report, a
# mismatch with the reference, a crash or a hang), with the target's report
# and the input that caused it.
#
#   tests/fuzz/run.sh SECONDS BUILD_DIR NEW_INPUTS_DIR
#
# New inputs that reach new code go to NEW_INPUTS_DIR/<target>, never into
# the committed corpus; findings to BUILD_DIR/findings/.
set -uo pipefail
seconds="$1"
build="$2"
fresh="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
targets=(paint bme280 build_text clock_pages console)
findings="$build/findings"
mkdir -p "$findings"

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$fresh/$t" "$here/corpus/$t"
  "$build/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=1024 \
    -print_final_stats=1 -artifact_prefix="$findings/$t-" \
    "$fresh/$t" "$here/corpus/$t" >"$build/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  wait "${pids[$i]}"
  rc=$?
  log="$build/$t.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  took="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)"
  seeds="$(find "$here/corpus/$t" -type f | wc -l)"
  if ((rc != 0)); then
    failed=1
    echo "fuzz $t: FINDING (exit $rc); report:"
    grep -E -A12 'FUZZ MISMATCH|ERROR: (AddressSanitizer|libFuzzer)|runtime error|SUMMARY' "$log" | head -n 40
    grep -E 'Test unit written to' "$log" || true
  else
    rate=$(( ${took:-0} > 0 ? ${runs:-0} / took : ${runs:-0} ))
    printf 'fuzz %-12s %9s inputs in %3s s, %7s inputs/s (corpus %s seeds)\n' \
      "$t" "${runs:-?}" "${took:-?}" "$rate" "$seeds"
  fi
done
exit "$failed"
