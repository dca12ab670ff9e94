#!/usr/bin/env bash
# Builds and runs the libFuzzer targets (32-bit, AddressSanitizer and
# UndefinedBehaviorSanitizer) of tests/fuzz/.
#
#   tools/fuzz.sh run SECONDS [NAME...]   fuzz each target (or the named ones,
#                                         e.g. "format") for SECONDS; new
#                                         inputs go to build/fuzz/corpus-NAME/
#   tools/fuzz.sh replay [NAME...]        run the committed corpus of each
#                                         target once; non-zero on any crash
#
# Every tests/fuzz/*_fuzz.cpp is one target named after the file (format for
# format_fuzz.cpp), linked with every efilib/*.cpp except
# compiler_support.cpp and with tests/fuzz/fuzz_platform.cpp when present.
# FUZZ_EXTRA_SOURCES (space-separated paths) adds sources to every link, for
# trying a target while parts of the library are still missing.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/build/fuzz"
CXX="${FUZZ_CXX:-clang++}"
CXXFLAGS=(-m32 -g -O1 -std=c++17 -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined
  -I"$ROOT/include" -I"$ROOT/efilib" -I"$ROOT/support" -I"$ROOT/module")

usage() {
  echo "usage: $0 run SECONDS [NAME...] | $0 replay [NAME...]" >&2
  exit 2
}

# Compiles Source to Object unless Object is newer than it and every header.
compile() {
  local source="$1" object="$2"
  if [[ -f "$object" && "$object" -nt "$source" ]]; then
    local newer
    newer=$(find "$ROOT/include" "$ROOT/efilib" -name '*.h' -newer "$object" | head -n1)
    [[ -z "$newer" ]] && return 0
  fi
  mkdir -p "$(dirname "$object")"
  "$CXX" "${CXXFLAGS[@]}" -c "$source" -o "$object.tmp"
  mv "$object.tmp" "$object"
}

# Builds every target into build/fuzz/NAME_fuzz. Serialised with a lock so
# two runs started side by side do not compile over each other.
build() {
  mkdir -p "$OUT/obj"
  exec 9>"$OUT/.build.lock"
  flock 9
  local library=()
  local source
  for source in "$ROOT"/efilib/*.cpp; do
    [[ "$(basename "$source")" == compiler_support.cpp ]] && continue
    local object="$OUT/obj/efilib/$(basename "$source" .cpp).o"
    compile "$source" "$object"
    library+=("$object")
  done
  if [[ -f "$ROOT/tests/fuzz/fuzz_platform.cpp" ]]; then
    compile "$ROOT/tests/fuzz/fuzz_platform.cpp" "$OUT/obj/fuzz_platform.o"
    library+=("$OUT/obj/fuzz_platform.o")
  fi
  local extra
  for extra in ${FUZZ_EXTRA_SOURCES:-}; do
    compile "$extra" "$OUT/obj/extra/$(basename "$extra" .cpp).o"
    library+=("$OUT/obj/extra/$(basename "$extra" .cpp).o")
  done
  for source in "$ROOT"/tests/fuzz/*_fuzz.cpp; do
    local name
    name="$(basename "$source" _fuzz.cpp)"
    compile "$source" "$OUT/obj/${name}_fuzz.o"
    "$CXX" "${CXXFLAGS[@]}" "$OUT/obj/${name}_fuzz.o" "${library[@]}" -o "$OUT/${name}_fuzz.tmp"
    mv "$OUT/${name}_fuzz.tmp" "$OUT/${name}_fuzz"
  done
  flock -u 9
}

# Names of the targets to work on: the arguments, or every target.
targets() {
  if [[ $# -gt 0 ]]; then
    printf '%s\n' "$@"
  else
    local source
    for source in "$ROOT"/tests/fuzz/*_fuzz.cpp; do basename "$source" _fuzz.cpp; done
  fi
}

run() {
  local seconds="$1"
  shift
  local status=0 name
  for name in $(targets "$@"); do
    local binary="$OUT/${name}_fuzz" seeds="$ROOT/tests/fuzz/corpus/$name"
    [[ -x "$binary" ]] || { echo "fuzz: no target $name" >&2; exit 2; }
    local found="$OUT/corpus-$name" log="$OUT/$name.log"
    mkdir -p "$found" "$seeds"
    echo "fuzz: $name for ${seconds}s (new inputs in ${found#"$ROOT"/})"
    # The first corpus directory receives new inputs; the committed seeds
    # are only read.
    if "$binary" "$found" "$seeds" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$OUT/$name-" >"$log" 2>&1; then
      :
    else
      status=1
      echo "fuzz: $name FAILED, see ${log#"$ROOT"/}" >&2
      grep -E 'ERROR|SUMMARY|check failed|Test unit written' "$log" >&2 || true
    fi
    local executions
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    echo "fuzz: $name executions: ${executions:-unknown}"
  done
  return $status
}

replay() {
  local status=0 name
  for name in $(targets "$@"); do
    local binary="$OUT/${name}_fuzz" seeds="$ROOT/tests/fuzz/corpus/$name"
    [[ -x "$binary" ]] || { echo "fuzz: no target $name" >&2; exit 2; }
    if [[ ! -d "$seeds" ]] || [[ -z "$(ls -A "$seeds")" ]]; then
      echo "fuzz: $name has no committed corpus" >&2
      status=1
      continue
    fi
    local log="$OUT/$name-replay.log"
    if "$binary" -runs=0 -artifact_prefix="$OUT/$name-" "$seeds" >"$log" 2>&1; then
      echo "fuzz: $name replayed $(ls -A "$seeds" | wc -l) inputs: ok"
    else
      status=1
      echo "fuzz: $name replay FAILED, see ${log#"$ROOT"/}" >&2
      grep -E 'ERROR|SUMMARY|check failed|Test unit written' "$log" >&2 || true
    fi
  done
  return $status
}

[[ $# -ge 1 ]] || usage
mode="$1"
shift
case "$mode" in
  run)
    [[ $# -ge 1 && "$1" =~ ^[0-9]+$ ]] || usage
    build
    run "$@"
    ;;
  replay)
    build
    replay "$@"
    ;;
  *) usage ;;
esac
