#!/usr/bin/env bash
# Downloads a 512 MiB client.swf from the stand-in with the launcher's client file stage and with
# `curl -o`, alternating, and prints the median times and their ratio; then the stage's peak
# resident memory with a 16 MiB and a 512 MiB file. The launcher's time includes putting the file
# on the disk (fsync) before the rename; curl's does not, so "curl -o + sync" is shown as well.
# Every run starts with nothing left to write back (sync), so runs do not pay for each other.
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
: > "$scratch/launcher.txt"; : > "$scratch/curl.txt"; : > "$scratch/curl-sync.txt"
now() { date +%s.%N; }
for _ in $(seq "$runs"); do
  sync
  stage | awk '{print $1}' >> "$scratch/launcher.txt"
  rm -f "$scratch/curl.swf"; sync
  curl -s -o "$scratch/curl.swf" -w '%{time_total}\n' "$site/client.swf" >> "$scratch/curl.txt"
  rm -f "$scratch/curl.swf"; sync
  start=$(now); curl -s -o "$scratch/curl.swf" "$site/client.swf"; sync "$scratch/curl.swf"
  awk -v a="$start" -v b="$(now)" 'BEGIN{printf "%.3f\n", b-a}' >> "$scratch/curl-sync.txt"
done
cmp -s "$scratch/client.swf" "$scratch/curl.swf" || { echo "the two downloads differ"; exit 1; }
launcher_time=$(median < "$scratch/launcher.txt")
curl_time=$(median < "$scratch/curl.txt")
curl_sync_time=$(median < "$scratch/curl-sync.txt")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.3f", a/b}'; }
echo "512 MiB download, median of $runs: launcher ${launcher_time} s, curl -o ${curl_time} s (ratio $(ratio "$launcher_time" "$curl_time")), curl -o + sync ${curl_sync_time} s (ratio $(ratio "$launcher_time" "$curl_sync_time"))"

# The same in memory (/dev/shm, where fsync costs nothing): the transfer alone.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  shm=$(mktemp -d /dev/shm/vorn-bench.XXXXXX)
  : > "$scratch/launcher-shm.txt"; : > "$scratch/curl-shm.txt"
  for _ in $(seq "$runs"); do
    rm -f "$shm/client.swf"
    "$build/bench/swf_bench" "$site/client.swf" "$shm/client.swf" 2>&1 >/dev/null | awk '/^seconds/{print $2}' >> "$scratch/launcher-shm.txt"
    rm -f "$shm/client.swf"
    curl -s -o "$shm/curl.swf" -w '%{time_total}\n' "$site/client.swf" >> "$scratch/curl-shm.txt"
    rm -f "$shm/curl.swf"
  done
  rm -rf "$shm"
  a=$(median < "$scratch/launcher-shm.txt"); b=$(median < "$scratch/curl-shm.txt")
  echo "512 MiB download into memory (/dev/shm), median of $runs: launcher ${a} s, curl -o ${b} s (ratio $(ratio "$a" "$b"))"
fi

configure $((16 << 20))
small=$(stage | awk '{print $2}')
configure $((512 << 20))
large=$(stage | awk '{print $2}')
echo "peak resident memory: 16 MiB file ${small} KiB, 512 MiB file ${large} KiB, difference $((large - small)) KiB"
