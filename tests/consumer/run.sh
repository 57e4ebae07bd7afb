#!/usr/bin/env bash
# The consumer test: installs a built tree into a temporary prefix, checks that nothing of
# the tests, benchmarks or the test Backplane went with it, then configures and builds
# tests/consumer/project against that prefix alone and runs its program in an empty
# folder. Everything it makes lives in one temporary folder, removed at the end.
# With --system it installs nothing: the project is built against what is installed
# under /usr (the Debian packages, tests/consumer/check_installed_package.sh).
#   tests/consumer/run.sh <build folder>
#   tests/consumer/run.sh --system
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jobs=${CONSUMER_JOBS:-$(nproc)}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pym_consumer.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
if [ "${1:-}" = --system ]; then
  build=/nonexistent-build-folder prefix=/usr
else
  build=$(cd "${1:?usage: run.sh <build folder> | --system}" && pwd)
  prefix=$scratch/prefix
  cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; exit 1; }
fi

# What the install must not carry: tests, benchmarks, the test Backplane, static libraries.
[ "$prefix" = /usr ] || unwanted=$(cd "$prefix" && find . -type f \( -iname '*test*' -o -iname '*bench*' -o -iname '*backplane*' \
  -o -name '*.a' -o -name '*sample*' \) | sort)
if [ -n "${unwanted:-}" ]; then
  echo "the install carries what it must not:"; echo "$unwanted"; exit 1
fi
for f in bin/glyn2vantor bin/paradigm_apigen; do
  [ -x "$prefix/$f" ] || { echo "the install lacks $f"; exit 1; }
done
# Each library with its SONAME, the name it is linked by and the versioned file, in the
# library folder the build was configured with (lib/<architecture> on a multiarch system,
# as under /usr).
if [ "$prefix" = /usr ]; then
  libdir=/usr/lib/$(gcc -print-multiarch)
else
  libdir=$prefix/$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
fi
for lib in "$libdir"/libpym_core.so "$libdir"/libpym_dom.so "$libdir"/libparadigms.so; do
  [ -e "$lib" ] || { echo "the install lacks $lib"; exit 1; }
  real=$(readlink -f "$lib")
  soname=$(objdump -p "$real" | sed -n 's/^ *SONAME *//p')
  [ "$soname" = "$(basename "$lib").1" ] || { echo "$lib: SONAME '$soname'"; exit 1; }
done

# What the installed headers' comments name of GLYN and VANTOR must be in their APIs: the
# namespace, the class and its member (a handle or an accessor).
stale=0
while IFS= read -r ref; do
  IFS=: read -r ns _ cls _ member <<<"$ref"
  case $ns in GLYN) api=$prefix/include/pym/paradigms/glyn.h ;; VANTOR) api=$prefix/include/pym/paradigms/vantor.h ;;
    *) echo "an installed header names $ref, of no paradigm API"; stale=1; continue ;; esac
  if [ -z "$member" ]; then
    grep -qE "^class $cls( |;)| $cls;" "$api" || { echo "an installed header names $ref: not in the API"; stale=1; }
  elif ! grep -qE "^class $cls " "$api"; then
    echo "an installed header names $ref: no class $cls"; stale=1
  elif ! grep -qE " $member(;| ?\(\) const;)" "$api"; then
    echo "an installed header names $ref: no member $member"; stale=1
  fi
done < <(grep -rhoE '\b(GLYN|VANTOR|Glyn|Vantor)::[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)?' \
           --include='*.h' --exclude=glyn.h --exclude=vantor.h "$prefix/include" | sort -u)
[ "$stale" = 0 ] || exit 1

# The consumer sees the installed package only: no path into the source or build tree.
cmake -S "$here/project" -B "$scratch/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; exit 1; }
cmake --build "$scratch/build" -j "$jobs" >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; exit 1; }
if grep -rqF -e "$build" -e "$(cd "$here/../.." && pwd)/pym" "$scratch/build/CMakeCache.txt" \
     "$scratch/build/CMakeFiles/consumer.dir/flags.make" "$scratch/build/CMakeFiles/consumer.dir/link.txt"; then
  echo "the consumer build reached into the tree"; exit 1
fi

mkdir "$scratch/run"
(cd "$scratch/run" && "$scratch/build/consumer")
echo "consumer test passed"
