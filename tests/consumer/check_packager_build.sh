#!/usr/bin/env bash
# The packagers' build: configures the source tree with -DBUILD_TESTING=OFF in a scratch
# folder, with every lookup of GoogleTest and Google Benchmark made to fail, and checks
# that it defines no test, benchmark or test Backplane and that no generated build file
# names GoogleTest or Google Benchmark (an include folder, a library), while the installed
# programs, libraries and documents are there. That takes seconds; scripts/test.sh runs it.
# With --build it also builds that folder (the libraries, programs and documents only) and
# makes and checks the Debian packages from it (tests/consumer/check_package.sh).
#   tests/consumer/check_packager_build.sh [--build]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
jobs=${JOBS:-$(nproc)}
build=no
[ "${1:-}" = --build ] && build=yes

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pym_packager.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }
dir=$scratch/build

cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "the configure with -DBUILD_TESTING=OFF failed"; }

# No tests for CTest, no test or benchmark target.
[ -z "$(find "$dir" -name CTestTestfile.cmake)" ] || fail "the build without tests defines tests for CTest"
targets=$(cmake --build "$dir" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
unwanted=$(grep -E 'test|bench|backplane|gtest|gmock' <<<"$targets" || true)
[ -z "$unwanted" ] || { echo "$unwanted"; fail "the build without tests has the targets above"; }
for t in glyn2vantor paradigm_apigen pym_core pym_mem pym_dom pym_qel pym_corba paradigms adaptor_ui \
         pym_package_documents; do
  grep -qx "$t" <<<"$targets" || fail "the build without tests lacks the target $t"
done
# Nothing of GoogleTest or Google Benchmark in what the build runs: compile flags, link
# lines, dependencies, the cache (but for the switches given above).
named=$(grep -rlE 'gtest|gmock|[Bb]enchmark' "$dir" --include=flags.make --include=link.txt --include=build.make \
          --include=Makefile2 --include=DependInfo.cmake --include='*.rsp' || true)
[ -z "$named" ] || { echo "$named"; fail "build files of the build without tests name GoogleTest or Google Benchmark"; }
cached=$(grep -v '^//' "$dir/CMakeCache.txt" | grep -iE 'gtest|gmock|benchmark' | grep -v '^CMAKE_DISABLE_FIND_PACKAGE_' || true)
[ -z "$cached" ] || { echo "$cached"; fail "the cache of the build without tests names GoogleTest or Google Benchmark"; }
echo "configure with -DBUILD_TESTING=OFF: $(wc -l <<<"$targets") targets, none of the tests"

if [ "$build" = yes ]; then
  cmake --build "$dir" -j "$jobs" >"$scratch/build.log" 2>&1 || { tail -50 "$scratch/build.log"; fail "the build without tests failed"; }
  echo "built without tests: $(grep -c 'Building C' "$scratch/build.log") files compiled"
  bash "$here/check_package.sh" "$dir"
fi
echo "packager build checks passed"
