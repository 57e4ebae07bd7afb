#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (idempotent).
#   scripts/deps.sh          the build's and the tests' packages
#   scripts/deps.sh build    the build's only: what a build with -DBUILD_TESTING=OFF needs to
#                            make the libraries, the programs, the documents and the
#                            Debian packages (cpack -G DEB)
set -euo pipefail
# The compiler and CMake; omniORB with its IDL compiler, Xerces-C, FLTK (with X11); for
# the Debian packages dpkg-shlibdeps (dpkg-dev), file and strip, which CPack runs.
build=(cmake g++ make pkg-config libomniorb4-dev omniidl libxerces-c-dev libfltk1.3-dev
       dpkg-dev binutils file)
# GoogleTest and Google Benchmark, a display for the dialog tests, clang for the fuzz
# targets, python3 for scripts/test.sh, lintian for the package check, protocol buffers
# for the benchmarks' peer (bench/proto; the benchmarks build without it).
tests=(googletest libgtest-dev libbenchmark-dev omniorb xvfb xauth xdotool x11-apps
       clang libclang-rt-14-dev python3 lintian libprotobuf-dev protobuf-compiler)
case "${1:-}" in
  "") pkgs=("${build[@]}" "${tests[@]}") ;;
  build) pkgs=("${build[@]}") ;;
  *) echo "usage: scripts/deps.sh [build]" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
