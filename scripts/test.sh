#!/usr/bin/env bash
# Sets up, builds and runs every test: once plain, once under
# AddressSanitizer and UndefinedBehaviorSanitizer. After the plain build's tests, the
# install is checked: a project of its own is built against a temporary install
# (tests/consumer/run.sh), and the Debian package is made and checked unpacked
# (tests/consumer/check_package.sh).
#   scripts/test.sh            both builds
#   scripts/test.sh plain      plain build only
#   scripts/test.sh asan       sanitizer build only
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/deps.sh
jobs=$(nproc)
modes=${1:-"plain asan"}
[ "${1:-}" = "" ] || modes="$*"

run_build() {
  local mode=$1 dir=build-$1 extra=()
  [ "$mode" = asan ] && extra=(-DZARN_SANITIZE=ON)
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}"
  cmake --build "$dir" -j "$jobs"
  # The dialog tests need a display: give the whole run one virtual screen.
  ( cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" \
      ctest --output-on-failure -j "$jobs" --timeout 600 )
  if [ "$mode" = plain ]; then
    echo "=== install: consumer project and Debian package ==="
    bash tests/consumer/run.sh "$dir"
    bash tests/consumer/check_package.sh "$dir"
  fi
}

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$here/tests/lsan.supp:print_suppressions=0
for m in $modes; do
  echo "=== $m build ==="
  run_build "$m"
done
