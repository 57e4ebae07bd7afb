#!/usr/bin/env bash
# Builds the Debian package of a built tree (cpack -G DEB) and checks it without
# installing anything: its contents list (dpkg -c) must hold the program, the libraries,
# the headers and the data files and nothing of the tests; its control data (dpkg -I) the
# omniORB, Xerces-C and FLTK runtime packages; and the program, unpacked (dpkg -x) into a
# scratch folder, must run from there and refuse too few arguments.
#   tests/consumer/check_package.sh <build folder>
set -euo pipefail
build=$(cd "${1:?usage: check_package.sh <build folder>}" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pym_package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

rm -f "$build"/glyn2vantor_*.deb
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
debs=("$build"/glyn2vantor_*.deb)
[ -f "${debs[0]}" ] || { echo "cpack made no glyn2vantor package"; cat "$scratch/cpack.log"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

dpkg -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$scratch/contents"
missing=0
for f in /usr/bin/glyn2vantor /usr/bin/paradigm_apigen \
         /usr/include/pym/pym/core/object.h /usr/include/pym/pym/corba/translator.h \
         /usr/include/pym/pym/dom/dom_data_network.h /usr/include/pym/idl/zarn.h /usr/include/pym/zarn_model.h \
         /usr/include/pym/paradigms/glyn.h /usr/include/pym/adaptor_ui/adaptor_ui.h \
         /usr/share/pym/paradigms/glyn.paradigm /usr/share/pym/paradigms/vantor.paradigm \
         /usr/share/pym/dtd/GLYN.dtd /usr/share/pym/dtd/VANTOR.dtd \
         /usr/share/idl/pym/zarn_model.idl /usr/share/idl/pym/zarn_session.idl; do
  grep -qxF "$f" "$scratch/contents" || { echo "the package lacks $f"; missing=1; }
done
# Libraries and the CMake package may lie in a multiarch folder below /usr/lib.
for f in cmake/Pym/PymConfig.cmake cmake/Pym/PymParadigm.cmake cmake/Pym/PymEmbedResource.cmake; do
  grep -qE "^/usr/lib/([^/]+/)?$f\$" "$scratch/contents" || { echo "the package lacks $f"; missing=1; }
done
for lib in platform_com platform_posix platform_resources platform_zugtool platform_mfc platform_mfc_fltk \
           pym_core pym_mem zarn_idl pym_corba paradigms pym_dom pym_qel adaptor_ui; do
  for f in "lib$lib.so" "lib$lib.so.1"; do
    grep -qE "^/usr/lib/([^/]+/)?$f\$" "$scratch/contents" || { echo "the package lacks $f"; missing=1; }
  done
done
if grep -iE 'test|bench|backplane_server|sample|\.a$' "$scratch/contents"; then
  echo "the package carries the above, which belongs to the tests"; missing=1
fi
[ "$missing" = 0 ] || exit 1
echo "contents: $(grep -vc '/$' "$scratch/contents") files: program, generator, libraries, headers, data files"

depends=$(dpkg-deb -f "$deb" Depends)
for p in libomniorb4 libxerces-c libfltk1.3; do
  grep -q "$p" <<<"$depends" || { echo "the package does not depend on $p: Depends: $depends"; exit 1; }
done
dpkg -I "$deb" | grep -E '^ (Package|Version|Depends|Suggests):'

dpkg -x "$deb" "$scratch/root"
out=$(cd "$scratch" && env -u LD_LIBRARY_PATH "$scratch/root/usr/bin/glyn2vantor" 1 Feed 2>&1 || true)
grep -qF "Invalid translator arguments" <<<"$out" || { echo "unpacked glyn2vantor said: $out"; exit 1; }
echo "unpacked glyn2vantor with too few arguments: $out"
# Its own libraries come from the unpacked tree, found through its RUNPATH.
own=$(env -u LD_LIBRARY_PATH ldd "$scratch/root/usr/bin/glyn2vantor" | grep -E 'libpym_core|libparadigms' || true)
if [ -z "$own" ] || grep -qvF "$scratch/root/" <<<"$own"; then
  echo "unpacked glyn2vantor does not load its libraries from beside it:"; echo "$own"; exit 1
fi
echo "package checks passed"
