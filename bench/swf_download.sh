#!/usr/bin/env bash
# Downloads a 512 MiB client.swf from the stand-in with the launcher's client file stage and with
# `curl -o`, alternating, and prints the median times and their ratio; then the stage's peak
# resident memory with a 16 MiB and a 512 MiB file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup >/dev/null
build=${BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target swf_bench >/dev/null
runs=${RUNS:-3}

scratch=$(mktemp -d /tmp/vorn-bench.XXXXXX)
python3 tests/standin/standin.py > "$scratch/standin.txt" &
standin_pid=$!
trap 'kill "$standin_pid" 2>/dev/null; wait "$standin_pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 50); do grep -q portal "$scratch/standin.txt" 2>/dev/null && break; sleep 0.1; done
site=$(awk '/^update/{print $2}' "$scratch/standin.txt")

configure() { curl -s -X POST -d "{\"swf_size\": $1}" "$site/__standin/config" >/dev/null; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

stage() { # size -> "seconds peak_kib"
  rm -f "$scratch/client.swf"
  "$build/bench/swf_bench" "$site/client.swf" "$scratch/client.swf" 2>&1 >/dev/null | awk '/^seconds/{print $2, $4}'
}

configure $((512 << 20))
: > "$scratch/launcher.txt"; : > "$scratch/curl.txt"
for _ in $(seq "$runs"); do
  stage | awk '{print $1}' >> "$scratch/launcher.txt"
  rm -f "$scratch/curl.swf"
  curl -s -o "$scratch/curl.swf" -w '%{time_total}\n' "$site/client.swf" >> "$scratch/curl.txt"
done
cmp -s "$scratch/client.swf" "$scratch/curl.swf" || { echo "the two downloads differ"; exit 1; }
launcher_time=$(median < "$scratch/launcher.txt")
curl_time=$(median < "$scratch/curl.txt")
echo "512 MiB download, median of $runs: launcher ${launcher_time} s, curl -o ${curl_time} s, ratio $(awk -v a="$launcher_time" -v b="$curl_time" 'BEGIN{printf "%.3f", a/b}')"

configure $((16 << 20))
small=$(stage | awk '{print $2}')
configure $((512 << 20))
large=$(stage | awk '{print $2}')
echo "peak resident memory: 16 MiB file ${small} KiB, 512 MiB file ${large} KiB, difference $((large - small)) KiB"
