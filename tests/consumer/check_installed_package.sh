#!/usr/bin/env bash
# Installs the Debian packages of a built tree on this machine (apt-get install ./...),
# checks them installed and purges them again: the linker cache knows the libraries
# (the ldconfig trigger ran) but not the private ones, the man pages are found,
# glyn2vantor prints its version and refuses too few arguments, tests/consumer/project
# builds and runs against /usr
# (tests/consumer/run.sh --system); after `apt-get purge` no package is left in any
# state (dpkg -l shows no "rc"), no file or folder of the packages is left and the
# linker cache has forgotten the libraries; installed again with dpkg -i, `dpkg -r`
# leaves no package behind either. The packages are made first
# (tests/consumer/check_package.sh) when the build folder holds none. It changes the
# system, so it needs root and is not run by scripts/test.sh; none of the three packages
# may be installed before.
#   tests/consumer/check_installed_package.sh <build folder>
set -uo pipefail
build=$(cd "${1:?usage: check_installed_package.sh <build folder>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
packages=(libpym1 libpym-dev glyn2vantor)
SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
apt=(env DEBIAN_FRONTEND=noninteractive $SUDO apt-get -y -o DPkg::Lock::Timeout=300)

for p in "${packages[@]}"; do
  if dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q .; then
    echo "$p is installed already ($(dpkg-query -W -f='${db:Status-Abbrev}' "$p")): purge it first"; exit 1
  fi
done
debs=()
for p in "${packages[@]}"; do
  f=("$build/${p}"_*.deb)
  if [ ! -f "${f[0]}" ]; then
    bash "$here/check_package.sh" "$build" >/dev/null || { echo "the packages could not be made"; exit 1; }
    f=("$build/${p}"_*.deb)
  fi
  debs+=("${f[0]}")
done
version=$(dpkg-deb -f "${debs[0]}" Version)
upstream=${version%-*}

failed=0
check() {  # check <what> <command...>: runs the command, notes a failure
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}

"${apt[@]}" install "${debs[@]}" >/tmp/pym_apt_install.log 2>&1 \
  || { cat /tmp/pym_apt_install.log; echo "apt-get install failed"; exit 1; }
grep -E '^(Unpacking|Setting up|Processing triggers)' /tmp/pym_apt_install.log
files=$(for p in "${packages[@]}"; do dpkg -L "$p"; done | sort -u)

check "the linker cache holds libpym_core.so.1" bash -c "ldconfig -p | grep -q 'libpym_core.so.1 '"
# The helper libraries are the package's own (lib/<architecture>/pym): the linker cache
# does not offer them to other programs.
check "the linker cache holds no library of /usr/lib/$(gcc -print-multiarch)/pym" bash -c \
  "! ldconfig -p | grep -qF '/pym/lib'"
check "man finds glyn2vantor(1) and paradigm_apigen(1)" bash -c \
  "man -w glyn2vantor | grep -q /usr/share/man/man1/glyn2vantor.1.gz && man -w paradigm_apigen | grep -q paradigm_apigen.1.gz"
version_out=$(cd /tmp && glyn2vantor --version 2>&1); version_rc=$?
echo "glyn2vantor --version (status $version_rc): $version_out"
prints_version() { [ "$version_rc" = 0 ] && grep -qF -- "$upstream" <<<"$version_out"; }
check "glyn2vantor --version prints $upstream and exits 0" prints_version
args_out=$(cd /tmp && glyn2vantor 1 Feed 2>&1); args_rc=$?
refuses_arguments() { [ "$args_rc" = 1 ] && grep -qF "Invalid translator arguments" <<<"$args_out"; }
check "glyn2vantor with too few arguments exits 1 with \"Invalid translator arguments\"" refuses_arguments
check "the consumer project builds and runs against /usr" bash "$here/run.sh" --system

"${apt[@]}" purge "${packages[@]}" >/tmp/pym_apt_purge.log 2>&1 \
  || { cat /tmp/pym_apt_purge.log; echo "apt-get purge failed"; exit 1; }
grep -E '^(Removing|Purging|Processing triggers)' /tmp/pym_apt_purge.log
left=$(dpkg -l "${packages[@]}" 2>/dev/null | grep -E '^[a-z][a-zA-Z] ' || true)
check "dpkg -l lists none of the packages after apt-get purge" test -z "$left"
[ -z "$left" ] || echo "$left"
remaining=$(while read -r f; do
  [ "$f" = /. ] && continue
  if [ -d "$f" ] && [ ! -L "$f" ]; then
    # Folders that other packages share stay; the packages' own ones must go.
    case "$f" in /usr/lib/*/pym|/usr/include/pym*|/usr/share/pym*|/usr/share/idl/pym*|*/cmake/Pym*|/usr/share/doc/libpym*|/usr/share/doc/glyn2vantor*)
      echo "$f";; esac
  elif [ -e "$f" ] || [ -L "$f" ]; then
    echo "$f"
  fi
done <<<"$files")
check "no file of the packages is left" test -z "$remaining"
[ -z "$remaining" ] || echo "$remaining"
check "the linker cache has forgotten libpym_core.so.1" bash -c "! ldconfig -p | grep -q 'libpym_core.so.1 '"

# A package with maintainer scripts or conffiles stays behind in the config-files state
# ("rc") after a plain removal; these leave nothing to purge.
$SUDO dpkg -i "${debs[@]}" >/tmp/pym_dpkg_install.log 2>&1 \
  || { cat /tmp/pym_dpkg_install.log; echo "dpkg -i failed"; exit 1; }
$SUDO dpkg -r glyn2vantor libpym-dev libpym1 >/tmp/pym_dpkg_remove.log 2>&1 \
  || { cat /tmp/pym_dpkg_remove.log; echo "dpkg -r failed"; exit 1; }
left=$(dpkg -l "${packages[@]}" 2>/dev/null | grep -E '^[a-z][a-zA-Z] ' || true)
check "dpkg -l lists none of the packages after dpkg -r" test -z "$left"
[ -z "$left" ] || { echo "$left"; $SUDO dpkg --purge "${packages[@]}" >/dev/null; }

[ "$failed" = 0 ] && echo "installed package checks passed" || { echo "installed package checks failed"; exit 1; }
