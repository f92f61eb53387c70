#!/usr/bin/env bash
# Compiles every product source as the Windows build would pick it (the _win files instead of the
# _posix ones), syntax only, with mingw-w64 against the installed Qt 6 headers: a POSIX-only
# include or call in shared code fails here before it reaches a Windows machine. The files are
# those that CMake builds for Windows (its list, <windows-sources>, of <count> files); a source in
# app/, platform/, update/ or host/ that the Windows build leaves out, or a listed one missing
# there, fails, and so does a run that compiled fewer or more files than the list holds (each
# compile proves itself by its dependency file). Each file sees the include folders of its floor
# and those below, as in the build (<include-dir>/<floor>, cmake/floors.cmake).
# Usage: syntax.sh <source-dir> <include-dir> <scratch-dir> <windows-sources> <count>
set -uo pipefail

if [ $# -ne 5 ]; then
  echo "usage: $0 <source-dir> <include-dir> <scratch-dir> <windows-sources> <count>" >&2
  exit 2
fi
source_dir=$(cd "$1" && pwd) || exit 2
include_dir=$(cd "$2" && pwd) || exit 2
mkdir -p "$3" && scratch=$(cd "$3" && pwd) || exit 2
expected=$5

cxx=x86_64-w64-mingw32-g++-posix
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "windows syntax: 0 passed, 1 failed (no $cxx: run scripts/setup --tests, package g++-mingw-w64-x86-64)"
  exit 1
fi

# The whole of /usr/include would bring in glibc's headers in place of mingw's own: a folder that
# holds only the two libraries' headers stands in for it.
qt=""
for candidate in /usr/include/x86_64-linux-gnu/qt6 /usr/include/qt6; do
  [ -d "$candidate/QtCore" ] && qt=$candidate && break
done
[ -n "$qt" ] || { echo "windows syntax: 0 passed, 1 failed (no Qt 6 headers: run scripts/setup --tests)"; exit 1; }
libraries="$scratch/include"
rm -rf "$libraries"
mkdir -p "$libraries"
for library in nlohmann curl; do
  found=""
  for candidate in "/usr/include/$library" "/usr/include/x86_64-linux-gnu/$library"; do
    [ -d "$candidate" ] && found=$candidate && break
  done
  [ -n "$found" ] || { echo "windows syntax: 0 passed, 1 failed (no $library headers: run scripts/setup --tests)"; exit 1; }
  ln -s "$found" "$libraries/$library"
done

# Outside headers are -isystem: their own warnings are not this program's.
system_includes=(-isystem "$libraries" -isystem "$qt")
for module in "$qt"/Qt*; do
  system_includes+=(-isystem "$module")
done
# Qt's calls that these headers already mark deprecated are hidden: a later Qt drops them.
flags=(-std=c++23 -fsyntax-only -Wall -Wextra -Werror -DQT_DISABLE_DEPRECATED_BEFORE=0x070000
       "${system_includes[@]}")

# What CMake builds for Windows, and what the folders hold besides the POSIX files.
mapfile -t sources < <(grep -v '^$' "$4")
found=()
for file in "$source_dir"/{app,platform,update,host}/*.cpp; do
  [ -f "$file" ] || continue
  case $file in *_posix.cpp) continue ;; esac
  found+=("$file")
done
mismatched=0
while IFS= read -r file; do
  echo "FAIL ${file#"$source_dir"/} is not in the Windows build's sources (CMakeLists.txt)"
  mismatched=$((mismatched + 1))
done < <(comm -13 <(printf '%s\n' "${sources[@]}" | sort) <(printf '%s\n' "${found[@]}" | sort))
while IFS= read -r file; do
  echo "FAIL ${file#"$source_dir"/} is built for Windows but is not there"
  mismatched=$((mismatched + 1))
done < <(comm -23 <(printf '%s\n' "${sources[@]}" | sort) <(printf '%s\n' "${found[@]}" | sort))
echo "note the Windows build compiles ${#sources[@]} sources; app/, platform/, update/ and host/ hold ${#found[@]} besides the POSIX files"

# A floor's files see the include folders that the build gives them (<include-dir>/floors.txt:
# the floor, then the folders). The Qt targets bring UNICODE to what links them (host/ and app/);
# the others build without.
declare -A sees=()
while read -r floor seen; do
  [ -n "$floor" ] && sees[$floor]=$seen
done <"$include_dir/floors.txt"
check() { # <file> <log>
  local file=$1 floor defines=() folders=()
  floor=${file#"$source_dir"/}
  floor=${floor%%/*}
  if [ -z "${sees[$floor]:-}" ]; then
    echo "no floor $floor/ in $include_dir/floors.txt" >"$2"
    return
  fi
  read -r -a folders <<<"${sees[$floor]}"
  case $floor in host | app) defines=(-DUNICODE -D_UNICODE) ;; esac
  "$cxx" "${flags[@]}" "${folders[@]/#/-I$include_dir/}" "${defines[@]}" -MMD -MF "$2.d" "$file" >"$2" 2>&1 &&
    echo ok >>"$2.status"
}

logs="$scratch/logs"
rm -rf "$logs"
mkdir -p "$logs"
log_of() {
  local name=${1#"$source_dir"/}
  echo "$logs/${name//\//_}.log"
}
running=0
for file in "${sources[@]}"; do
  check "$file" "$(log_of "$file")" &
  running=$((running + 1))
  if [ "$running" -ge 6 ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

passed=0
failed=0
for file in "${sources[@]}"; do
  log=$(log_of "$file")
  if [ -f "$log.status" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL ${file#"$source_dir"/}"
    head -n 40 "$log"
  fi
done
# The compiler's own word for what it compiled: each dependency file names its source first.
compiled=0
per_floor=""
for floor in app platform update host; do
  count=0
  for depfile in "$logs"/*.log.d; do
    [ -f "$depfile" ] || continue
    first=$(tr '\\\n' '  ' <"$depfile" | awk '{print $2}')
    case $first in "$source_dir/$floor/"*) count=$((count + 1)) ;; esac
  done
  compiled=$((compiled + count))
  per_floor+=" $floor/ $count"
done
echo "note compiled:$per_floor"
if [ "$compiled" -ne "$expected" ]; then
  echo "FAIL compiled $compiled files, but the Windows build compiles $expected (CMake's list)"
  failed=$((failed + 1))
fi
failed=$((failed + mismatched))
echo "windows syntax: $passed passed, $failed failed, $compiled of $expected compiled"
[ "$failed" -eq 0 ] && [ "$passed" -eq "$expected" ]
