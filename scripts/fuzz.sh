#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (plus AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/, then fuzzes each for the given time, in
# parallel up to the core count, over a copy of its seed corpus.
#   scripts/fuzz.sh              600 s per target
#   scripts/fuzz.sh 60 fuzz_mem  one target for a minute (the fuzz_ prefix may be left out)
#   scripts/fuzz.sh --build-only [targets]   only builds them
#   scripts/fuzz.sh --compile-check [targets] only checks that they compile and link with clang and
#                                libFuzzer: built unoptimised and without debug information
#                                (in a third of the time), in build-fuzz-check/; scripts/test.sh
#                                does this, so that this script's build cannot break unseen
# FUZZ_BUILD_DIR chooses another build folder; FUZZ_BUILD_JOBS caps the compile jobs
# (the core count by default) on a machine that others share.
# Findings (crash-*, leak-*, timeout-*, oom-*) land in build-fuzz/findings/<target>/ (named
# there, since some targets work in a scratch folder of their own);
# the new corpus in build-fuzz/work/<target>/. A summary line per target is printed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
build_only=false
seconds=600
opt="-g -O1"
config=()
default_dir=$here/build-fuzz
if [ "${1:-}" = --build-only ]; then
  build_only=true
  shift
elif [ "${1:-}" = --compile-check ]; then
  build_only=true
  opt="-g0 -O0"
  # The build type's own flags (-O2 -g) would follow these and win.
  config=(-DCMAKE_C_FLAGS_RELWITHDEBINFO=-DNDEBUG -DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-DNDEBUG)
  default_dir=$here/build-fuzz-check
  shift
else
  seconds=${1:-600}
  shift || true
fi
dir=${FUZZ_BUILD_DIR:-$default_dir}
jobs=$(nproc)
build_jobs=${FUZZ_BUILD_JOBS:-$jobs}

san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer $opt"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZARN_FUZZ_ENGINE=ON "-DCMAKE_C_FLAGS=$san" "-DCMAKE_CXX_FLAGS=$san" "${config[@]}" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" \
  >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
targets=()
for t in "$@"; do targets+=("fuzz_${t#fuzz_}"); done
if [ ${#targets[@]} -eq 0 ]; then
  # The targets this build defines, as its CMakeLists recorded them.
  read -r -a targets <<<"$(sed -n 's/^ZARN_FUZZ_TARGETS:INTERNAL=//p' "$dir/CMakeCache.txt" | tr ';' ' ')"
fi
cmake --build "$dir" -j "$build_jobs" --target "${targets[@]}"
if $build_only; then exit 0; fi

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
cat tests/lsan.supp tests/fuzz/lsan_fuzz.supp >"$dir/lsan.supp"
export LSAN_OPTIONS=suppressions=$dir/lsan.supp:print_suppressions=0

run_one() {
  local t=$1 work=$dir/work/$1 found=$dir/findings/$1
  mkdir -p "$work" "$found"
  cp -n tests/fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  # Standard error of the target closed (its warnings would drown the report); the
  # fuzzer keeps its own copy for reports.
  ( cd "$found" && "$dir/tests/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len=65536 -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$found/" "$work" >"$dir/$t.log" 2>&1 ) && rc=0 || rc=$?
  local last
  last=$(grep -E '^#[0-9]+' "$dir/$t.log" | tail -1 || true)
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/$t.log" | tail -1)
  echo "$t: exit $rc, runs ${runs:-?}, last: ${last:-none}, corpus files $(ls "$work" | wc -l), findings $(ls "$found" | wc -l)"
  return "$rc"
}

pids=()
running=0
for t in "${targets[@]}"; do
  run_one "$t" >"$dir/$t.summary" &
  pids+=($!)
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for t in "${targets[@]}"; do cat "$dir/$t.summary"; done
for t in "${targets[@]}"; do
  if [ -n "$(ls "$dir/findings/$t")" ]; then status=1; fi
done
exit $status
