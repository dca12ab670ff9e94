#!/usr/bin/env bash
# Runs and replays the libFuzzer targets (AddressSanitizer and
# UndefinedBehaviorSanitizer) of tests/fuzz/, which CMake builds
# (tests/fuzz/CMakeLists.txt) for one architecture, FUZZ_ARCH: ia32 (32-bit,
# the default; tree build/cmake/fuzz/, targets and findings in build/fuzz/)
# or x64 (64-bit; build/cmake/fuzz-x64/ and build/fuzz-x64/). Both read and
# grow the same committed corpora.
#
#   tests/fuzz/fuzz.sh run SECONDS [NAME...]   fuzz each target (or the named ones,
#                                              e.g. "format") for SECONDS; new
#                                              inputs go to build/fuzz/corpus-NAME/
#                                              and a run resumes from them;
#                                              FUZZ_WORKERS processes per target
#                                              (default 1); every run adds a line
#                                              to build/fuzz/campaign.tsv (date,
#                                              target, seconds, workers,
#                                              executions, edges, features, corpus
#                                              size, outcome, commit of the tree,
#                                              product digest, harness digest)
#   tests/fuzz/fuzz.sh replay [NAME...]        run the committed corpus of each
#                                              target once; non-zero on any crash
#   tests/fuzz/fuzz.sh digests [NAME...]       build, then print each target's
#                                              product and harness digests
#
# Every mode first brings the targets up to date through CMake (FUZZ_CXX:
# the compiler, default clang++; FUZZ_JOBS: parallel compiles, default 4;
# FUZZ_EXTRA_SOURCES, space-separated paths: sources added to every link).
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
# code as that tree: `tests/fuzz/fuzz.sh digests` prints the current ones.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
ARCH="${FUZZ_ARCH:-ia32}"
case "$ARCH" in
  ia32) ARCH_SUFFIX="" ;;
  x64) ARCH_SUFFIX="-x64" ;;
  *) echo "fuzz: FUZZ_ARCH is ia32 or x64, not $ARCH" >&2; exit 2 ;;
esac
OUT="$ROOT/build/fuzz$ARCH_SUFFIX"
TREE="$ROOT/build/cmake/fuzz$ARCH_SUFFIX"
IGNORELIST="$ROOT/tests/fuzz/coverage_ignore.txt"

usage() {
  echo "usage: $0 run SECONDS [NAME...] | $0 replay [NAME...] | $0 digests [NAME...]" >&2
  exit 2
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

# The product objects a target carries: the archive members its link map
# names (only members the link took in appear in it), as "NAME OBJECT"
# lines, NAME being DIR-FILE (efilib-format for efilib/format.cpp) and
# OBJECT the path that NAME_fuzz.objects gives the member.
linked_members() {
  local map="$1" objects="$2" member archive file dir
  grep -o 'libproduct-[^ ()]*\.a([^)]*)' "$map" | sort -u | while read -r member; do
    archive="${member%%(*}"
    file="${member#*(}"
    file="${file%)}"
    dir="${archive#libproduct-}"
    printf '%s-%s %s\n' "${dir%.a}" "${file%.cpp.o}" \
      "$(awk -v a="$archive" -v f="/$file" \
        '$1 == a && substr($2, length($2) - length(f) + 1) == f { print $2 }' "$objects")"
  done | sort -u
}

# Brings every target up to date (CMake: build/cmake/fuzz/, the targets in
# build/fuzz/NAME_fuzz), then writes each one's digests. Serialised with a
# lock so two runs started side by side do not build over each other. A
# target is linked again only when an object or product archive it is
# linked from changed.
#
# build/fuzz/NAME_fuzz.digest holds two digests (see digest()): of the
# product files the target carries with every header of the tree they
# include, and of the harness (the target, the simulation or fuzz platform,
# their headers). Two builds whose product digests are the same ran the
# same product code.
build() {
  mkdir -p "$OUT"
  exec 9>"$OUT/.build.lock"
  flock 9
  local log="$OUT/build.log" configure=()
  # The compiler is chosen when the tree is first configured (or changed).
  if [[ "$(sed -n 's/^FUZZ_CXX_NAME:STRING=//p' "$TREE/CMakeCache.txt" 2>/dev/null)" != \
        "${FUZZ_CXX:-clang++}" ]]; then
    rm -rf "$TREE"
    configure=(-DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}"
      -DFUZZ_CXX_NAME:STRING="${FUZZ_CXX:-clang++}")
  fi
  local extras="${FUZZ_EXTRA_SOURCES:-}"
  if ! { cmake -S "$ROOT" -B "$TREE" -DFUZZ=ON -DFUZZ_ARCH="$ARCH" "${configure[@]}" \
           -DFUZZ_OUTPUT_DIR="$OUT" \
           -DFUZZ_EXTRA_SOURCES="${extras// /;}" &&
         cmake --build "$TREE" -j"${FUZZ_JOBS:-4}"; } >"$log" 2>&1; then
    grep -E 'error|Error' "$log" >&2 || tail -n 20 "$log" >&2
    echo "fuzz: build failed, see ${log#"$ROOT"/}" >&2
    exit 1
  fi
  local name
  for name in $(targets); do
    local binary="$OUT/${name}_fuzz" objects="$OUT/${name}_fuzz.objects" members=() harness=()
    mapfile -t members < <(linked_members "$OUT/${name}_fuzz.map" "$objects")
    mapfile -t harness < <(sed -n 's/^harness //p' "$objects")
    local product_digest harness_digest
    product_digest=$(tree_inputs "${members[@]#* }" | digest)
    harness_digest=$({ tree_inputs "${harness[@]}"; echo "${IGNORELIST#"$ROOT"/}"; } | sort -u | digest)
    printf 'product %s\nharness %s\nfiles %s\n' "$product_digest" "$harness_digest" \
      "$(printf '%s\n' "${members[@]%% *}" | tr '\n' ' ')" >"$binary.digest"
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
      echo "fuzz: $name ($ARCH) replayed $(ls -A "$seeds" | wc -l) inputs: ok"
    else
      status=1
      echo "fuzz: $name ($ARCH) replay FAILED, see ${log#"$ROOT"/}" >&2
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
