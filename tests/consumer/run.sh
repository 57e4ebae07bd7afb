#!/usr/bin/env bash
# The consumer test: installs a built tree into a temporary prefix and moves that prefix
# elsewhere (an install must work wherever it is put), checks that nothing of the tests,
# benchmarks or the test Backplane went with it and how the libraries are named and
# placed, runs the moved glyn2vantor, then configures and builds tests/consumer/project
# against the moved prefix alone and runs its program in an empty folder. Everything it
# makes lives in one temporary folder, removed at the end.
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
  cmake --install "$build" --prefix "$scratch/installed" >"$scratch/install.log" || { cat "$scratch/install.log"; exit 1; }
  prefix=$scratch/moved
  mv "$scratch/installed" "$prefix"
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
for lib in "$libdir"/libpym_core.so "$libdir"/libpym_dom.so "$libdir"/libpym_paradigms.so; do
  [ -e "$lib" ] || { echo "the install lacks $lib"; exit 1; }
  real=$(readlink -f "$lib")
  soname=$(objdump -p "$real" | sed -n 's/^ *SONAME *//p')
  [ "$soname" = "$(basename "$lib").1" ] || { echo "$lib: SONAME '$soname'"; exit 1; }
done
# The library folder is shared with every other package: each public library there carries
# this project's name (libpym_*); the helper libraries are in the package's own folder
# (<libdir>/pym), without a link name or headers. Under /usr, check_package.sh checks the
# packages' contents instead.
if [ "$prefix" != /usr ]; then
  foreign=$(cd "$libdir" && find . -maxdepth 1 \( -type f -o -type l \) -name 'lib*' ! -name 'libpym_*' | sort)
  [ -z "$foreign" ] || { echo "the library folder holds libraries without the project's name:"; echo "$foreign"; exit 1; }
  for f in "$libdir/pym/libplatform_posix.so.1" "$libdir/pym/libplatform_posix.so.1.0.0"; do
    [ -e "$f" ] || { echo "the install lacks $f"; exit 1; }
  done
  for f in "$libdir/pym/libplatform_posix.so" "$libdir/libplatform_posix.so" "$prefix/include/pym/platform/posix"; do
    [ ! -e "$f" ] || { echo "the install carries $f, of a private library"; exit 1; }
  done
  # The moved program finds every library of the package (the private one through the
  # RUNPATH of the libraries that load it) in the moved prefix, without LD_LIBRARY_PATH.
  loaded=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/glyn2vantor")
  ours=$(awk '$1 ~ /^lib(pym_|platform_)/ { print $3 }' <<<"$loaded" | xargs -r realpath -m --)
  reallib=$(realpath -m "$libdir")
  if [ -z "$ours" ] || grep -qvF "$reallib/" <<<"$ours" || ! grep -qF "$reallib/pym/libplatform_posix.so.1" <<<"$ours"; then
    echo "the moved glyn2vantor does not load the package's libraries from the moved prefix:"; echo "$loaded"; exit 1
  fi
  version=$(cd "$scratch" && env -u LD_LIBRARY_PATH "$prefix/bin/glyn2vantor" --version 2>&1) \
    || { echo "the moved glyn2vantor --version failed: $version"; exit 1; }
fi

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

# The README's example is readme_example.cpp as it stands: it writes and reads a drawing in
# each backend, and for a name no backend stores it says so and ends with 1.
readme=$here/../../README.md
if [ -f "$readme" ]; then
  awk '/^```cpp$/ { inside = 1; next } /^```$/ && inside { exit } inside' "$readme" >"$scratch/readme_example.cpp"
  diff -u "$scratch/readme_example.cpp" "$here/project/readme_example.cpp" ||
    { echo "the README's example is not tests/consumer/project/readme_example.cpp"; exit 1; }
fi
for f in drawing.xml drawing.mem; do
  out=$(cd "$scratch/run" && "$scratch/build/readme_example" "$f")
  [ "$out" = "example: 3 groups" ] || { echo "readme_example $f printed '$out'"; exit 1; }
done
if (cd "$scratch/run" && "$scratch/build/readme_example" drawing.txt 2>"$scratch/unknown.err"); then
  echo "readme_example accepted drawing.txt"; exit 1
fi
grep -qF "no backend stores drawing.txt" "$scratch/unknown.err" ||
  { echo "readme_example drawing.txt:"; cat "$scratch/unknown.err"; exit 1; }
echo "consumer test passed"
