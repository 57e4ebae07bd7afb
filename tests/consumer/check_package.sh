#!/usr/bin/env bash
# Builds the Debian packages of a built tree (cpack -G DEB: libpym1, libpym-dev and
# glyn2vantor) and checks them without installing anything:
#  - contents (dpkg -c): libpym1 holds the versioned libraries in the multiarch folder,
#    each named after the project (libpym_*), and the helper libraries in its private
#    folder (<multiarch folder>/pym), libpym-dev the public libraries' link names, headers, CMake package, paradigm_apigen and data files,
#    glyn2vantor the program; each its man pages and /usr/share/doc/<package>/copyright
#    and changelog.Debian.gz; nothing of the tests anywhere;
#  - control data (dpkg -I): the Depends between the three and on the omniORB, Xerces-C
#    and FLTK runtime packages, libpym1's shlibs file and ldconfig trigger, and no
#    maintainer scripts;
#  - lintian reports no error (its warnings, and the tags the packages override, are
#    printed);
#  - the program, unpacked (dpkg -x) into a scratch folder with the libraries, runs from
#    there, loads the libraries from beside it and refuses too few arguments.
#   tests/consumer/check_package.sh <build folder>
set -euo pipefail
build=$(cd "${1:?usage: check_package.sh <build folder>}" && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/pym_package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "$*"; exit 1; }

rm -f "$build"/libpym1_*.deb "$build"/libpym-dev_*.deb "$build"/glyn2vantor_*.deb
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
declare -A deb
for p in libpym1 libpym-dev glyn2vantor; do
  files=("$build/${p}"_*.deb)
  [ -f "${files[0]}" ] || { cat "$scratch/cpack.log"; fail "cpack made no $p package"; }
  deb[$p]=${files[0]}
  echo "package: $(basename "${deb[$p]}") ($(stat -c %s "${deb[$p]}") bytes)"
done
version=$(dpkg-deb -f "${deb[libpym1]}" Version)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch

missing=0
lack() { echo "$1 lacks $2"; missing=1; }
for p in libpym1 libpym-dev glyn2vantor; do
  dpkg -c "${deb[$p]}" | awk '{print $6}' | sed 's|^\./|/|' >"$scratch/$p.contents"
  for f in /usr/share/doc/$p/copyright /usr/share/doc/$p/changelog.Debian.gz; do
    grep -qxF "$f" "$scratch/$p.contents" || lack "$p" "$f"
  done
  if grep -iE 'test|bench|backplane_server|sample|\.a$' "$scratch/$p.contents"; then
    echo "$p carries the above, which belongs to the tests"; missing=1
  fi
done
libs=(pym_platform_com pym_platform_resources pym_platform_zugtool pym_platform_mfc pym_platform_mfc_fltk
      pym_core pym_mem pym_zarn_idl pym_corba pym_paradigms pym_dom pym_qel pym_adaptor_ui)
private_libs=(platform_posix)
for lib in "${libs[@]}"; do
  for f in "lib$lib.so.1" "lib$lib.so.1.0.0"; do
    grep -qxF "$libdir/$f" "$scratch/libpym1.contents" || lack libpym1 "$libdir/$f"
  done
  grep -qxF "$libdir/lib$lib.so" "$scratch/libpym-dev.contents" || lack libpym-dev "$libdir/lib$lib.so"
done
for lib in "${private_libs[@]}"; do
  for f in "lib$lib.so.1" "lib$lib.so.1.0.0"; do
    grep -qxF "$libdir/pym/$f" "$scratch/libpym1.contents" || lack libpym1 "$libdir/pym/$f"
  done
  if grep -E "/lib$lib\.so\$|/include/pym/platform/${lib#platform_}/" "$scratch/libpym-dev.contents"; then
    echo "libpym-dev carries the above, of the private library $lib"; missing=1
  fi
done
# The system's library folder is shared by every package: each file of ours directly in
# it carries the project's name.
for p in libpym1 libpym-dev glyn2vantor; do
  if grep -E "^$libdir/[^/]+\$" "$scratch/$p.contents" | grep -vE "^$libdir/libpym_[a-z_]+\.so(\.1(\.0\.0)?)?\$"; then
    echo "$p puts the above into $libdir without the project's name"; missing=1
  fi
done
for f in /usr/bin/paradigm_apigen /usr/share/man/man1/paradigm_apigen.1.gz \
         /usr/include/pym/pym/core/object.h /usr/include/pym/pym/corba/translator.h \
         /usr/include/pym/pym/dom/dom_data_network.h /usr/include/pym/idl/zarn.h /usr/include/pym/zarn_model.h \
         /usr/include/pym/paradigms/glyn.h /usr/include/pym/adaptor_ui/adaptor_ui.h \
         /usr/share/pym/paradigms/glyn.paradigm /usr/share/pym/paradigms/vantor.paradigm \
         /usr/share/pym/dtd/GLYN.dtd /usr/share/pym/dtd/VANTOR.dtd \
         /usr/share/idl/pym/zarn_model.idl /usr/share/idl/pym/zarn_session.idl \
         $libdir/cmake/Pym/PymConfig.cmake $libdir/cmake/Pym/PymParadigm.cmake \
         $libdir/cmake/Pym/PymEmbedResource.cmake; do
  grep -qxF "$f" "$scratch/libpym-dev.contents" || lack libpym-dev "$f"
done
grep -qxF /usr/share/lintian/overrides/libpym1 "$scratch/libpym1.contents" || lack libpym1 /usr/share/lintian/overrides/libpym1
for f in /usr/bin/glyn2vantor /usr/share/man/man1/glyn2vantor.1.gz; do
  grep -qxF "$f" "$scratch/glyn2vantor.contents" || lack glyn2vantor "$f"
done
# Each file in one package only: the runtime holds no link names or headers, the
# program package nothing but the program and its documents.
if grep -vE "^(/|/usr/|/usr/lib/|$libdir/|$libdir/(pym/)?lib[a-z_]+\.so\.1(\.0\.0)?|$libdir/pym/|/usr/share/(doc/(libpym1/.*)?|lintian/(overrides/(libpym1)?)?)?)\$" \
     "$scratch/libpym1.contents"; then
  echo "libpym1 carries the above, which is not a runtime library"; missing=1
fi
if grep -vE "^(/|/usr/|/usr/bin/(glyn2vantor)?|/usr/share/(doc/(glyn2vantor/.*)?|man/(man1/(glyn2vantor\.1\.gz)?)?)?)\$" \
     "$scratch/glyn2vantor.contents"; then
  echo "glyn2vantor carries the above, which is not the program"; missing=1
fi
if grep -E '\.so\.1' "$scratch/libpym-dev.contents"; then
  echo "libpym-dev carries the above, which belongs to libpym1"; missing=1
fi
[ "$missing" = 0 ] || exit 1
echo "contents: libpym1 $(grep -vc '/$' "$scratch/libpym1.contents") files," \
     "libpym-dev $(grep -vc '/$' "$scratch/libpym-dev.contents"), glyn2vantor $(grep -vc '/$' "$scratch/glyn2vantor.contents")"

depends=$(dpkg-deb -f "${deb[libpym1]}" Depends)
for p in libomniorb4 libxerces-c libfltk1.3; do
  grep -q "$p" <<<"$depends" || fail "libpym1 does not depend on $p: Depends: $depends"
done
for p in libpym-dev glyn2vantor; do
  grep -qF "libpym1 (= $version)" <<<"$(dpkg-deb -f "${deb[$p]}" Depends)" \
    || fail "$p does not depend on libpym1 (= $version): $(dpkg-deb -f "${deb[$p]}" Depends)"
done
for p in libpym1 libpym-dev glyn2vantor; do
  mkdir "$scratch/control-$p"
  dpkg-deb -e "${deb[$p]}" "$scratch/control-$p"
  for s in preinst postinst prerm postrm; do
    [ ! -e "$scratch/control-$p/$s" ] || fail "$p has a $s script"
  done
  dpkg -I "${deb[$p]}" | grep -E '^ (Package|Version|Section|Depends|Suggests):'
done
grep -qx "activate-noawait ldconfig" "$scratch/control-libpym1/triggers" || fail "libpym1 has no ldconfig trigger"
grep -qE "^libpym_core 1 libpym1 \(>= $version\)\$" "$scratch/control-libpym1/shlibs" \
  || fail "libpym1's shlibs file does not name libpym_core: $(cat "$scratch/control-libpym1/shlibs")"
# No program links against the private libraries: the shlibs file names the public ones only.
[ "$(grep -c . "$scratch/control-libpym1/shlibs")" = "${#libs[@]}" ] && ! grep -E "^(${private_libs[*]// /|}) " "$scratch/control-libpym1/shlibs" \
  || fail "libpym1's shlibs file does not name just the ${#libs[@]} public libraries: $(cat "$scratch/control-libpym1/shlibs")"

# lintian refuses nothing it reports as an error; warnings are shown.
lintian_out=$(lintian --show-overrides "${deb[libpym1]}" "${deb[libpym-dev]}" "${deb[glyn2vantor]}" 2>&1) || true
grep -vE '^(N:|running with root privileges)' <<<"$lintian_out" | sed 's/^/lintian: /' || true
if grep -q '^E:' <<<"$lintian_out"; then
  fail "lintian reports errors"
fi

for p in libpym1 glyn2vantor; do dpkg -x "${deb[$p]}" "$scratch/root"; done
out=$(cd "$scratch" && env -u LD_LIBRARY_PATH "$scratch/root/usr/bin/glyn2vantor" 1 Feed 2>&1 || true)
grep -qF "Invalid translator arguments" <<<"$out" || fail "unpacked glyn2vantor said: $out"
echo "unpacked glyn2vantor with too few arguments: $out"
# Its own libraries come from the unpacked tree, found through its RUNPATH, the private one
# through the RUNPATH of the libraries that load it.
own=$(env -u LD_LIBRARY_PATH ldd "$scratch/root/usr/bin/glyn2vantor" | grep -E 'libpym_core|libpym_paradigms|libplatform_posix' || true)
if [ "$(grep -c . <<<"$own")" != 3 ] || grep -qvF "$scratch/root/" <<<"$own" || grep -qvE "/lib/$multiarch/(pym/)?lib" <<<"$own"; then
  echo "unpacked glyn2vantor does not load its libraries from beside it:"; echo "$own"; exit 1
fi
echo "package checks passed"
