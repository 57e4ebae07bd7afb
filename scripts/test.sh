#!/usr/bin/env bash
# Sets up, builds and runs every test: once plain, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. After the plain build's tests, the
# install is checked: a project of its own is built against a temporary install
# (tests/consumer/run.sh), the Debian package is made and checked unpacked
# (tests/consumer/check_package.sh) and the packagers' configure without the tests is
# checked (tests/consumer/check_packager_build.sh); then the fuzz targets are compiled
# with clang as scripts/fuzz.sh builds them (unoptimised, in build-fuzz-check/, not run). The sanitizer
# build makes only the programs its tests run, with what they need; the plain build makes
# everything, benchmarks included.
#   scripts/test.sh            both builds
#   scripts/test.sh plain      plain build only
#   scripts/test.sh asan       sanitizer build only
#   JOBS=2 scripts/test.sh     at most two jobs at a time (the default: one per core)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/deps.sh
jobs=${JOBS:-$(nproc)}
modes=${1:-"plain asan"}
[ "${1:-}" = "" ] || modes="$*"

run_build() {
  local mode=$1 dir=build-$1 extra=()
  # The list of test programs is made afresh below: a stale one may name a removed target.
  # Line tables (-g1) are all that backtraces and the sanitizers' reports need, at a fifth
  # less compile time than full debug information; the sanitizer build is made at -O1, as
  # the sanitizers advise, which halves its compile time for a slightly slower run.
  local flags="-O2 -g1 -DNDEBUG"
  [ "$mode" = asan ] && flags="-O1 -g1 -DNDEBUG" && extra=(-DZARN_SANITIZE=ON -DZARN_TEST_PROGRAMS=)
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" "${extra[@]}"
  if [ "$mode" = asan ]; then
    # What CTest runs, read off the test files CMake wrote (before anything is built): the
    # program of each add_test() that lies in the build folder, and each GoogleTest
    # program, whose tests are listed through "<target>[<n>]_include.cmake".
    # zarn_test_programs builds these and, through their dependencies, the programs they
    # start (the translator, the test Backplane).
    local programs
    programs=$(python3 - "$dir" <<'PY'
import os, re, sys
build = os.path.realpath(sys.argv[1])
names = set()
for root, _, files in os.walk(build):
    if "CTestTestfile.cmake" not in files:
        continue
    text = open(os.path.join(root, "CTestTestfile.cmake")).read()
    for cmd in re.findall(r'^add_test\(\[=\[.*?\]=\] "([^"]+)"', text, re.M):
        if os.path.realpath(cmd).startswith(build + os.sep):
            names.add(os.path.basename(cmd))
    names.update(re.findall(r'^include\("[^"]*/([^/"]+)\[\d+\]_include\.cmake"\)', text, re.M))
print(";".join(sorted(names)))
PY
)
    [ -n "$programs" ] || { echo "no test programs found in $dir"; exit 1; }
    cmake -S . -B "$dir" -DZARN_TEST_PROGRAMS="$programs" >/dev/null
    cmake --build "$dir" -j "$jobs" --target zarn_test_programs
  else
    cmake --build "$dir" -j "$jobs"
  fi
  # The dialog tests need a display: give the whole run one virtual screen.
  ( cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" \
      ctest --output-on-failure -j "$jobs" --timeout 600 )
  if [ "$mode" = plain ]; then
    echo "=== install: consumer project and Debian package ==="
    CONSUMER_JOBS=$jobs bash tests/consumer/run.sh "$dir"
    bash tests/consumer/check_package.sh "$dir"
    # The packagers' build (-DBUILD_TESTING=OFF, without GoogleTest): configured only.
    JOBS=$jobs bash tests/consumer/check_packager_build.sh
    # The fuzz targets and what they need, with clang, libFuzzer and the sanitizers, as
    # scripts/fuzz.sh builds them: compiled and linked only (unoptimised), so that the fuzzing
    # build cannot break unseen.
    echo "=== fuzz targets: clang build ==="
    FUZZ_BUILD_JOBS=$jobs bash scripts/fuzz.sh --compile-check
  fi
}

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$here/tests/lsan.supp:print_suppressions=0
for m in $modes; do
  echo "=== $m build ==="
  run_build "$m"
done
