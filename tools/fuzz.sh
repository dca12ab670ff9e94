#!/usr/bin/env bash
# Builds and runs the libFuzzer targets (32-bit, AddressSanitizer and
# UndefinedBehaviorSanitizer) of tests/fuzz/.
#
#   tools/fuzz.sh run SECONDS [NAME...]   fuzz each target (or the named ones,
#                                         e.g. "format") for SECONDS; new
#                                         inputs go to build/fuzz/corpus-NAME/
#                                         and a run resumes from them;
#                                         FUZZ_WORKERS processes per target
#                                         (default 1); every run adds a line
#                                         to build/fuzz/campaign.tsv (date,
#                                         target, seconds, workers,
#                                         executions, edges, features, corpus
#                                         size, outcome, commit of the tree,
#                                         product digest, harness digest)
#   tools/fuzz.sh replay [NAME...]        run the committed corpus of each
#                                         target once; non-zero on any crash
#   tools/fuzz.sh digests [NAME...]       build, then print each target's
#                                         product and harness digests
#
# Every tests/fuzz/*_fuzz.cpp is one target named after the file (format for
# format_fuzz.cpp). It is linked against an archive of the product
# (efilib/*.cpp except compiler_support.cpp, module/*.cpp, support/*.cpp),
# so it carries only the product files it calls and the ones those call,
# and with either the simulated firmware of the host tests (tests/sim/*.cpp,
# tests/fuzz/fuzz_sim.cpp and GoogleTest, which the simulation reports
# through), when it includes fuzz_sim.h, or the small platform of
# tests/fuzz/fuzz_platform.cpp. The simulation carries no coverage
# instrumentation; everything carries the sanitizers.
# FUZZ_EXTRA_SOURCES (space-separated paths) adds sources to every link.
#
# Digests: build/fuzz/NAME_fuzz.digest names the product files the target
# carries (read from its link map, NAME_fuzz.map) and two digests, each the
# first 12 hex digits of sha256 over "path sha256-of-contents" lines in path
# order: the product digest over those product files and every header of
# the tree they include (the compiler's dependency lists), the harness
# digest over the rest of the tree compiled into the target (the target,
# the simulation or fuzz platform, their headers) and the coverage ignore
# list. A campaign line whose
# product digest equals that of a later tree was run on the same product
# code as that tree: `tools/fuzz.sh digests` prints the current ones.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/build/fuzz"
CXX="${FUZZ_CXX:-clang++}"
GTEST="${GTEST_SRC:-/usr/src/googletest}/googletest"
INCLUDES=(-I"$ROOT/include" -I"$ROOT/efilib" -I"$ROOT/support" -I"$ROOT/module"
  -I"$ROOT/testsupport" -I"$ROOT/tests/sim" -I"$ROOT/tests/fuzz" -I"$GTEST/include")
# The slots of the test-support protocol are called through one table type
# and defined with their own (cdecl: the caller removes what it pushed), so
# the check of function types at indirect calls is left out.
SANITIZERS=(-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined)
IGNORELIST="$ROOT/tests/fuzz/coverage_ignore.txt"
CXXFLAGS=(-m32 -g -O1 -std=c++17 -fsanitize=fuzzer "${SANITIZERS[@]}" "${INCLUDES[@]}"
  -fsanitize-coverage-ignorelist="$IGNORELIST")
# The simulation and GoogleTest: sanitizers, no coverage feedback.
SIM_CXXFLAGS=(-m32 -g -O1 -std=c++17 "${SANITIZERS[@]}" "${INCLUDES[@]}" -I"$GTEST")

usage() {
  echo "usage: $0 run SECONDS [NAME...] | $0 replay [NAME...] | $0 digests [NAME...]" >&2
  exit 2
}

# Compiles Source to Object unless Object is newer than it and every header.
# SIM_CXXFLAGS instead of CXXFLAGS when a third argument "sim" is given.
# Object.d lists the files the compiler read (the digests are made from it).
compile() {
  local source="$1" object="$2" kind="${3:-}"
  if [[ -f "$object" && -f "$object.d" && "$object" -nt "$source" ]]; then
    local newer
    newer=$(find "$ROOT/include" "$ROOT/efilib" "$ROOT/support" "$ROOT/module" \
      "$ROOT/tests/sim" "$ROOT/tests/fuzz" \( -name '*.h' -o -name '*.def' -o -name '*.inc' \) \
      -newer "$object" | head -n1)
    [[ -z "$newer" ]] && return 0
  fi
  mkdir -p "$(dirname "$object")"
  if [[ "$kind" == sim ]]; then
    "$CXX" "${SIM_CXXFLAGS[@]}" -MD -MF "$object.d.tmp" -c "$source" -o "$object.tmp"
  else
    "$CXX" "${CXXFLAGS[@]}" -MD -MF "$object.d.tmp" -c "$source" -o "$object.tmp"
  fi
  mv "$object.d.tmp" "$object.d"
  mv "$object.tmp" "$object"
}

# The files of the tree an object was compiled from: its source and every
# header it read, as paths relative to the tree, one a line.
tree_inputs() {
  local object
  for object in "$@"; do
    sed -e 's/^[^:]*://' -e 's/\\$//' "$object.d" | tr ' ' '\n'
  done | sed -n "s|^$ROOT/||p" | sort -u
}

# A digest of files of the tree (relative paths on standard input): sha256
# over each file's path and contents, in sorted order; 12 hex digits.
digest() {
  local file
  while read -r file; do
    printf '%s %s\n' "$file" "$(sha256sum <"$ROOT/$file" | cut -c1-64)"
  done | sha256sum | cut -c1-12
}

# The archive members (product objects) a link map names: only members the
# link took in appear in it.
linked_members() {
  grep -o 'product\.a([^)]*)' "$1" | sed 's/^product\.a(//; s/)$//' | sort -u
}

# Builds every target into build/fuzz/NAME_fuzz. Serialised with a lock so
# two runs started side by side do not compile over each other.
#
# The product's objects go into one archive, obj/product.a, that each target
# is linked against, so a target carries only the product files it calls
# (and the ones those call). A target that includes fuzz_sim.h runs over the
# simulated firmware and is linked with its objects and GoogleTest; the
# others with tests/fuzz/fuzz_platform.cpp. The product files a target
# carries are read from its link map (build/fuzz/NAME_fuzz.map), and
# build/fuzz/NAME_fuzz.digest holds two digests (see digest()): of those
# product files with every header of the tree they include, and of the
# harness (the target, the simulation or fuzz platform, their headers).
# Two builds whose product digests are the same ran the same product code.
build() {
  mkdir -p "$OUT/obj"
  exec 9>"$OUT/.build.lock"
  flock 9
  local product=() sim=() platform="$OUT/obj/fuzz/fuzz_platform.o"
  local source object
  # Objects are compiled FUZZ_JOBS at a time (default 4); a failure leaves
  # a mark that ends the build once all are done.
  rm -f "$OUT/.compile-failed"
  # Objects of other flags, or of another coverage ignore list, are thrown
  # away.
  local flags="$CXX ${CXXFLAGS[*]} ${SIM_CXXFLAGS[*]} deps $(sha256sum <"$IGNORELIST" | cut -c1-64)"
  if [[ "$(cat "$OUT/obj/.flags" 2>/dev/null)" != "$flags" ]]; then
    rm -rf "$OUT/obj"
    mkdir -p "$OUT/obj"
    echo "$flags" >"$OUT/obj/.flags"
  fi
  spawn() {
    while [[ $(jobs -rp | wc -l) -ge ${FUZZ_JOBS:-4} ]]; do wait -n || true; done
    { compile "$@" || touch "$OUT/.compile-failed"; } &
  }
  # Product objects are named DIR-FILE.o (efilib-format.o): the archive
  # keeps members by file name.
  for source in "$ROOT"/efilib/*.cpp "$ROOT"/module/*.cpp "$ROOT"/support/*.cpp; do
    [[ "$(basename "$source")" == compiler_support.cpp ]] && continue
    object="$OUT/obj/product/$(basename "$(dirname "$source")")-$(basename "$source" .cpp).o"
    spawn "$source" "$object"
    product+=("$object")
  done
  spawn "$ROOT/tests/fuzz/fuzz_platform.cpp" "$platform"
  for source in "$ROOT"/tests/sim/*.cpp "$ROOT/tests/fuzz/fuzz_sim.cpp" \
    "$GTEST/src/gtest-all.cc"; do
    object="$OUT/obj/sim/$(basename "${source%.*}").o"
    spawn "$source" "$object" sim
    sim+=("$object")
  done
  for source in "$ROOT"/tests/fuzz/*_fuzz.cpp; do
    spawn "$source" "$OUT/obj/$(basename "$source" .cpp).o"
  done
  wait
  [[ ! -e "$OUT/.compile-failed" ]] || { echo "fuzz: compilation failed" >&2; exit 1; }
  # Objects of product files that no longer exist leave the archive.
  for object in "$OUT"/obj/product/*.o; do
    local member
    member=$(basename "$object" .o)
    [[ -f "$ROOT/${member%%-*}/${member#*-}.cpp" ]] || rm -f "$object" "$object.d"
  done
  local archive="$OUT/obj/product.a" stale=0
  [[ -f "$archive" ]] || stale=1
  for object in "$OUT"/obj/product/*.o; do
    [[ "$object" -nt "$archive" ]] && stale=1
  done
  if [[ $stale -eq 1 ]]; then
    rm -f "$archive"
    ar rcs "$archive.tmp" "${product[@]}"
    mv "$archive.tmp" "$archive"
  fi
  local extra extras=()
  for extra in ${FUZZ_EXTRA_SOURCES:-}; do
    compile "$extra" "$OUT/obj/extra/$(basename "$extra" .cpp).o"
    extras+=("$OUT/obj/extra/$(basename "$extra" .cpp).o")
  done
  for source in "$ROOT"/tests/fuzz/*_fuzz.cpp; do
    local name harness
    name="$(basename "$source" _fuzz.cpp)"
    # The harness comes first: of the C++ library's inline functions that
    # the simulation and the target share (string compares of the variable
    # store, for example), the linker keeps the first copy it meets, and the
    # simulation's carries no coverage feedback, so they cost nothing per
    # comparison and add no feature that says nothing about the product.
    if grep -q '#include "fuzz_sim.h"' "$source"; then
      harness=("${sim[@]}")
    else
      harness=("$platform")
    fi
    harness+=("${extras[@]}" "$OUT/obj/${name}_fuzz.o")
    # Linked again only when one of the objects it was linked from is
    # newer (or gone), so that a session started while others run leaves
    # their binaries as they are, and a change to a product file a target
    # does not carry leaves the target alone.
    local binary="$OUT/${name}_fuzz" map="$OUT/${name}_fuzz.map" members=()
    stale=0
    [[ -x "$binary" && -f "$map" ]] || stale=1
    if [[ $stale -eq 0 ]]; then
      mapfile -t members < <(linked_members "$map")
      for object in "${harness[@]}" "${members[@]/#/$OUT/obj/product/}"; do
        [[ -f "$object" && ! "$object" -nt "$binary" ]] || stale=1
      done
    fi
    if [[ $stale -eq 1 ]]; then
      "$CXX" "${CXXFLAGS[@]}" "${harness[@]}" "$archive" -Wl,-Map="$map.tmp" -o "$binary.tmp"
      mv "$map.tmp" "$map"
      mv "$binary.tmp" "$binary"
      mapfile -t members < <(linked_members "$map")
    fi
    local product_digest harness_digest
    product_digest=$(tree_inputs "${members[@]/#/$OUT/obj/product/}" | digest)
    harness_digest=$({ tree_inputs "${harness[@]}"; echo "${IGNORELIST#"$ROOT"/}"; } | sort -u | digest)
    printf 'product %s\nharness %s\nfiles %s\n' "$product_digest" "$harness_digest" \
      "$(printf '%s\n' "${members[@]%.o}" | tr '\n' ' ')" >"$binary.digest"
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
  local status=0 name workers="${FUZZ_WORKERS:-1}"
  for name in $(targets "$@"); do
    local binary="$OUT/${name}_fuzz" seeds="$ROOT/tests/fuzz/corpus/$name"
    [[ -x "$binary" ]] || { echo "fuzz: no target $name" >&2; exit 2; }
    local found="$OUT/corpus-$name"
    mkdir -p "$found" "$seeds"
    echo "fuzz: $name for ${seconds}s, $workers worker(s) (new inputs in ${found#"$ROOT"/})"
    # The first corpus directory receives new inputs (and resumes from
    # them); the committed seeds are only read. Workers share it and pick up
    # each other's inputs as they go.
    # The commit the targets were just built from.
    local tree product_digest harness_digest
    tree=$(git -C "$ROOT" describe --always --dirty 2>/dev/null || echo unknown)
    product_digest=$(sed -n 's/^product //p' "$binary.digest")
    harness_digest=$(sed -n 's/^harness //p' "$binary.digest")
    local worker pids=()
    for ((worker = 1; worker <= workers; worker++)); do
      "$binary" "$found" "$seeds" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$OUT/$name-" >"$OUT/$name.$$.$worker.log" 2>&1 &
      pids+=($!)
    done
    local failed=0 executions=0 pid
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    for ((worker = 1; worker <= workers; worker++)); do
      local log="$OUT/$name.$$.$worker.log" units
      units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
      executions=$((executions + ${units:-0}))
      if grep -qE 'ERROR|check failed|simulation failure|runtime error' "$log"; then failed=1; fi
      [[ $failed -eq 0 ]] ||
        grep -E 'ERROR|SUMMARY|check failed|simulation failure|runtime error|Test unit written' \
          "$log" >&2 || true
    done
    # Coverage as the last worker's final line reports it.
    local coverage
    coverage=$(grep -E '^#[0-9]+.*(DONE|cov:)' "$OUT/$name.$$.$workers.log" | tail -n1 |
      sed -n 's/.*cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/\1 \2 \3/p')
    read -r edges features inputs <<<"${coverage:-? ? ?}"
    local outcome=ok
    if [[ $failed -ne 0 ]]; then
      status=1
      outcome=FAILED
      echo "fuzz: $name FAILED, see ${OUT#"$ROOT"/}/$name.$$.*.log" >&2
    fi
    # Logs carry the session's process id: sessions of one target may run
    # side by side. Each session adds a line to the campaign record; the sum
    # over the sessions on one pair of digests is the campaign's figure for
    # the target on that code.
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
      "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$name" "$seconds" "$workers" "$executions" "$edges" \
      "$features" "$inputs" "$outcome" "$tree" "$product_digest" "$harness_digest" \
      >>"$OUT/campaign.tsv"
    local total
    # The campaign's total for the target: its sessions without a finding on
    # the same product and harness digests as this one.
    total=$(awk -F'\t' -v n="$name" -v p="$product_digest" -v h="$harness_digest" \
      '$2 == n && $9 == "ok" && $11 == p && $12 == h { s += $5 } END { print s + 0 }' \
      "$OUT/campaign.tsv")
    local rate=$((executions / (seconds > 0 ? seconds : 1)))
    echo "fuzz: $name executions: $executions ($rate/s over" \
      "$workers worker(s)), coverage: $edges edges, $features features, corpus $inputs;" \
      "campaign total on these digests: $total"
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
  digests)
    build
    for name in $(targets "$@"); do
      printf '%s\tproduct %s\tharness %s\n' "$name" \
        "$(sed -n 's/^product //p' "$OUT/${name}_fuzz.digest")" \
        "$(sed -n 's/^harness //p' "$OUT/${name}_fuzz.digest")"
    done
    ;;
  *) usage ;;
esac
