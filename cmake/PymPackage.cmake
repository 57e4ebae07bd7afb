# The Debian packages, built by `cpack -G DEB` from the install rules of PymInstall.cmake,
# one package per install component:
#
#   libpym1      runtime  the shared libraries (lib/<architecture>/libpym_*.so.1*, the
#                         private ones in lib/<architecture>/pym), with an ldconfig
#                         trigger, a shlibs file and a lintian override
#   libpym-dev   dev      headers, the libraries' link names, the CMake package Pym,
#                         paradigm_apigen and its man page, the ZARN interface
#                         definitions, the GLYN and VANTOR descriptions and DTDs
#   glyn2vantor  program  the translator and its man page
#
# libpym-dev and glyn2vantor depend on libpym1 of the same version. Every package carries
# /usr/share/doc/<package>/copyright and changelog.Debian.gz. Runtime dependencies on
# other packages (omniORB, Xerces-C, FLTK, the C++ runtime) are read off the installed
# binaries by dpkg-shlibdeps.
set(PYM_DEB_RUNTIME_PACKAGE libpym${PROJECT_VERSION_MAJOR})
set(PYM_DEB_DEV_PACKAGE libpym-dev)
set(PYM_DEB_PROGRAM_PACKAGE glyn2vantor)
set(PYM_DEB_REVISION 1)
set(PYM_DEB_VERSION ${PROJECT_VERSION}-${PYM_DEB_REVISION})
# Whoever builds the packages for others names themselves here.
set(PYM_DEB_MAINTAINER "glyn2vantor developers <glyn2vantor@example.org>" CACHE STRING
    "the Maintainer of the Debian packages, \"Name <address>\"")

# The documents every package carries, and the man pages, compressed as Debian ships them
# (gzip -9n: no name or time stamp, so the same sources give the same bytes).
set(_pym_deb_src ${PROJECT_SOURCE_DIR}/packaging)
set(_pym_deb_out ${PROJECT_BINARY_DIR}/packaging)
configure_file(${_pym_deb_src}/debian/copyright.in ${_pym_deb_out}/copyright @ONLY)
configure_file(${_pym_deb_src}/debian/changelog.in ${_pym_deb_out}/changelog.Debian @ONLY)
set(_pym_deb_gz)
foreach(f changelog.Debian)
  add_custom_command(OUTPUT ${_pym_deb_out}/${f}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${_pym_deb_out}/${f} ${_pym_deb_out}/gz/${f}
    COMMAND gzip -9nf ${_pym_deb_out}/gz/${f}
    COMMAND ${CMAKE_COMMAND} -E rename ${_pym_deb_out}/gz/${f}.gz ${_pym_deb_out}/${f}.gz
    DEPENDS ${_pym_deb_out}/${f}
    VERBATIM)
  list(APPEND _pym_deb_gz ${_pym_deb_out}/${f}.gz)
endforeach()
foreach(f glyn2vantor.1 paradigm_apigen.1)
  add_custom_command(OUTPUT ${_pym_deb_out}/${f}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${_pym_deb_src}/man/${f} ${_pym_deb_out}/gz/${f}
    COMMAND gzip -9nf ${_pym_deb_out}/gz/${f}
    COMMAND ${CMAKE_COMMAND} -E rename ${_pym_deb_out}/gz/${f}.gz ${_pym_deb_out}/${f}.gz
    DEPENDS ${_pym_deb_src}/man/${f}
    VERBATIM)
  list(APPEND _pym_deb_gz ${_pym_deb_out}/${f}.gz)
endforeach()
add_custom_target(pym_package_documents ALL DEPENDS ${_pym_deb_gz})

foreach(c runtime dev program)
  string(TOUPPER ${c} _c)
  install(FILES ${_pym_deb_out}/copyright ${_pym_deb_out}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PYM_DEB_${_c}_PACKAGE} COMPONENT ${c})
endforeach()
# All of the project's public libraries are in one package, libpym1: they are built from
# one source with one version, and their SONAMEs change together, which Debian allows for
# one package (Policy 8.1). lintian, which expects a package per library, is told so; the
# override names exactly these, so that a library from anywhere else still draws the
# warning.
set(_pym_lintian_names)
foreach(lib IN LISTS _pym_public_libs)
  get_target_property(_name ${lib} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${lib})
  endif()
  string(REPLACE "_" "-" _name "lib${_name}")
  if(_name MATCHES "[0-9]$")
    string(APPEND _name "-")
  endif()
  list(APPEND _pym_lintian_names "${_name}${PROJECT_VERSION_MAJOR}")
endforeach()
list(SORT _pym_lintian_names)
list(JOIN _pym_lintian_names " " _pym_lintian_names)
file(CONFIGURE OUTPUT ${_pym_deb_out}/lintian-overrides CONTENT
"# The project's libraries, built from one source, with SONAMEs that change together.
${PYM_DEB_RUNTIME_PACKAGE}: package-name-doesnt-match-sonames ${_pym_lintian_names}
")
install(FILES ${_pym_deb_out}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME ${PYM_DEB_RUNTIME_PACKAGE} COMPONENT runtime)
install(FILES ${_pym_deb_out}/paradigm_apigen.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT dev)
install(FILES ${_pym_deb_out}/glyn2vantor.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glyn2vantor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "glyn2vantor developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev program)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PYM_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE glyn2vantor)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PYM_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# glyn2vantor's libraries are in another package: dpkg-shlibdeps finds them in the build
# tree, and the dependency on libpym1 is given below.
set(_pym_lib_dirs)
foreach(lib IN LISTS _pym_libs)
  get_target_property(_dir ${lib} BINARY_DIR)
  list(APPEND _pym_lib_dirs ${_dir})
endforeach()
list(REMOVE_DUPLICATES _pym_lib_dirs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${_pym_lib_dirs})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian ships stripped binaries.
set(CPACK_STRIP_FILES ON)

set(_pym_same_runtime "${PYM_DEB_RUNTIME_PACKAGE} (= ${PYM_DEB_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${PYM_DEB_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Pym modelling library, with the Backplane translator framework
Pym keeps models of a paradigm (a meta-model of classes, attributes,
compositions and associations) in memory, in XML files or in a modelling
tool, and reaches a Backplane integration server through CORBA. This
package holds its shared libraries: the core, the in-memory, XML and
tool backends, the Backplane layer with the translator framework, the
GLYN and VANTOR paradigm APIs and adaptor_ui, the tool-adaptor dialogs.")
# The libraries are found through the linker cache: ldconfig runs once after dpkg has
# unpacked them, through the trigger, instead of from maintainer scripts.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${_pym_deb_src}/debian/triggers)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${PYM_DEB_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# The installed headers include Xerces-C's and omniORB's; the CMake package finds them
# with pkg-config.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_pym_same_runtime}, libxerces-c-dev, libomniorb4-dev, pkg-config")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "cmake, g++")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Pym modelling library - development files
The headers of Pym and adaptor_ui, the libraries' link names, the CMake
package Pym with pym_generate_paradigm(), the paradigm API generator
paradigm_apigen, the ZARN interface definitions, and the GLYN and VANTOR
paradigm descriptions and DTDs.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME ${PYM_DEB_PROGRAM_PACKAGE})
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "${_pym_same_runtime}")
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "GLYN to VANTOR model translator for the Backplane
glyn2vantor runs beside a Backplane integration server: it turns every
GLYN signal-flow document it is notified of into a VANTOR design space
and publishes both models.")

# CPack gives a package with libraries under /usr/lib postinst and postrm scripts that run
# ldconfig; the trigger does that, and a package with a postrm stays behind in the
# config-files state after `dpkg -r`. They are taken out of the built packages.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PymDebFinish.cmake)
set(CPACK_PYM_PRIVATE_LIBDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${PYM_INSTALL_PRIVATE_LIBDIR})
include(CPack)
