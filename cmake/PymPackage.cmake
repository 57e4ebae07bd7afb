# The Debian package glyn2vantor, built by `cpack -G DEB` from the install rules of
# PymInstall.cmake. Its runtime dependencies (omniORB, Xerces-C, FLTK, the C++ runtime)
# are read off the installed binaries by dpkg-shlibdeps; what building against the
# package needs besides is suggested.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glyn2vantor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "glyn2vantor developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GLYN to VANTOR model translator for the Backplane, with the Pym modelling library")
set(CPACK_PACKAGE_DESCRIPTION
  "glyn2vantor is a translator that runs beside a Backplane integration server: it turns every GLYN \
signal-flow document it is notified of into a VANTOR design space and publishes both models. \
The package also holds Pym, the modelling library it is built on (in-memory, XML and tool backends, \
the Backplane layer and translator framework), its headers, the CMake package Pym, the paradigm API \
generator, the ZARN interface definitions, the GLYN and VANTOR descriptions and DTDs, and adaptor_ui.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "glyn2vantor developers <glyn2vantor@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries lie in the staging tree; dpkg-shlibdeps is told where, so
# that it does not look for another package to provide them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cmake, g++, pkg-config, libomniorb4-dev, libxerces-c-dev")
# Debian ships stripped binaries.
set(CPACK_STRIP_FILES ON)
include(CPack)
