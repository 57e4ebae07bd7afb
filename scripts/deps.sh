#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (idempotent).
set -euo pipefail
pkgs=(cmake g++ make pkg-config googletest libgtest-dev libbenchmark-dev
      libomniorb4-dev omniidl omniorb libxerces-c-dev
      libfltk1.3-dev xvfb xauth xdotool x11-apps clang libclang-rt-14-dev python3
      dpkg-dev binutils lintian)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
