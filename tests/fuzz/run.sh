#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a fixed time, all at once, starting from the
# seeds in tests/fuzz/corpus/<target>/. Fails when a target crashes, leaks, trips a sanitizer or
# breaks its property; the input that did it is kept under <build-dir>/artifacts/.
# Usage: run.sh <source-dir> <build-dir> [seconds-per-target]
set -uo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 <source-dir> <build-dir> [seconds-per-target]" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd) || exit 2
mkdir -p "$2" && build_dir=$(cd "$2" && pwd) || exit 2
seconds=${3:-20}
targets=(charset content_length notice notice_json portal_rules window_place)

if [ -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$source_dir/tests/fuzz" -B "$build_dir" >/dev/null || exit 1
else
  cmake -S "$source_dir/tests/fuzz" -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 1
fi
cmake --build "$build_dir" -j "$(nproc)" || exit 1

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for target in "${targets[@]}"; do
  # New inputs go to the first folder, in the build tree; the seeds in the source tree stay as they are.
  mkdir -p "$build_dir/corpus/$target" "$build_dir/artifacts"
  "$build_dir/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -artifact_prefix="$build_dir/artifacts/$target-" \
    "$build_dir/corpus/$target" "$source_dir/tests/fuzz/corpus/$target" >"$build_dir/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz $target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$build_dir/$target.log" | tail -n 1), no failure"
  else
    failed=1
    echo "fuzz $target: FAILED; log $build_dir/$target.log"
    grep -E 'property failed|ERROR: |runtime error|SUMMARY|Test unit written' "$build_dir/$target.log" | head -n 20
  fi
done
exit "$failed"
