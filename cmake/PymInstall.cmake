# Install rules, the CMake package Pym and the Debian package, in one place. Included
# once by the top-level CMakeLists.txt after every area has defined its targets.
#
# Installed: glyn2vantor, the shared libraries below (each with a version and a SONAME),
# their public headers under include/pym, the IDL files, the paradigm descriptions and
# DTDs, the paradigm API generator, the package files under <libdir>/cmake/Pym, and the
# man pages and Debian documents of PymPackage.cmake. Tests,
# benchmarks and the test Backplane have no install rules.
#
# Each rule belongs to one of three components, the three Debian packages of
# PymPackage.cmake: runtime (the shared libraries), dev (what building against them
# needs, and the install rules that name no component) and program (glyn2vantor).
#
# On a multiarch system the libraries go to lib/<architecture> under every prefix, as
# Debian places them under /usr; the package is staged from the same layout.
# A build folder configured before keeps GNUInstallDirs' own default ("lib") in its cache;
# that default is replaced, a folder given by hand is kept.
if(CMAKE_LIBRARY_ARCHITECTURE)
  get_property(_pym_libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR}
     OR (CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND _pym_libdir_help STREQUAL "Object code libraries (lib)"))
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
        "Object code libraries (lib/<architecture>)" FORCE)
  endif()
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The libraries of the package, in layer order; each becomes Pym::<name>. An area that
# is not built here is left out.
set(PYM_INSTALLED_LIBRARIES
    platform_com
    platform_posix
    platform_resources
    platform_zugtool
    platform_mfc
    platform_mfc_fltk
    pym_core
    pym_mem
    zarn_idl
    pym_corba
    paradigms
    pym_dom
    pym_qel
    adaptor_ui)
# Headers that only their own library includes.
set(PYM_PRIVATE_HEADERS
    platform/zugtool/zug_internal.h
    adaptor_ui/dialogs.h
    adaptor_ui/resource.h)

set(PYM_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/pym)
set(PYM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pym)
set(PYM_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/pym)
set(PYM_INSTALL_PARADIGMDIR ${PYM_INSTALL_DATADIR}/paradigms)
set(PYM_INSTALL_DTDDIR ${PYM_INSTALL_DATADIR}/dtd)
set(PYM_INSTALL_IDLDIR ${CMAKE_INSTALL_DATADIR}/idl/pym)

# Installed programs and libraries find the package's libraries relative to themselves,
# so the install works under any prefix and unpacked anywhere.
file(RELATIVE_PATH _pym_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set(_pym_bin_rpath "$ORIGIN/${_pym_bin_to_lib}")

set(_pym_libs)
foreach(lib IN LISTS PYM_INSTALLED_LIBRARIES)
  if(TARGET ${lib})
    list(APPEND _pym_libs ${lib})
  endif()
endforeach()

foreach(lib IN LISTS _pym_libs)
  set_target_properties(${lib} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN"
    EXPORT_NAME ${lib})
  # The areas give their include folders as build paths; installed, everything is under
  # one prefix folder with the same relative layout.
  get_target_property(_dirs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT _dirs)
    set(_dirs)
  endif()
  set(_wrapped)
  foreach(d IN LISTS _dirs)
    if(d MATCHES "^\\$<")
      list(APPEND _wrapped "${d}")
    else()
      list(APPEND _wrapped "$<BUILD_INTERFACE:${d}>")
    endif()
  endforeach()
  list(APPEND _wrapped "$<INSTALL_INTERFACE:${PYM_INSTALL_INCLUDEDIR}>")
  set_target_properties(${lib} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_wrapped}")

  # Public headers: those of the library's source folder, at the same relative path.
  get_target_property(_src ${lib} SOURCE_DIR)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_src})
  if(NOT lib STREQUAL "paradigms")  # its headers are generated (below)
    file(GLOB _headers RELATIVE ${PROJECT_SOURCE_DIR} ${_src}/*.h)
    list(REMOVE_ITEM _headers ${PYM_PRIVATE_HEADERS})
    foreach(h IN LISTS _headers)
      get_filename_component(_hdir ${h} DIRECTORY)
      install(FILES ${PROJECT_SOURCE_DIR}/${h} DESTINATION ${PYM_INSTALL_INCLUDEDIR}/${_hdir} COMPONENT dev)
    endforeach()
  endif()
endforeach()

# The versioned files are the runtime; the unversioned name a program is linked by
# (libpym_core.so) is for building against them.
install(TARGETS ${_pym_libs} EXPORT PymTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# Generated headers: the IDL compiler's, found as "zarn_model.h" beside idl/zarn.h's
# include, and the GLYN and VANTOR APIs.
if(TARGET zarn_idl)
  install(FILES ${PROJECT_BINARY_DIR}/idl/gen/zarn_model.h ${PROJECT_BINARY_DIR}/idl/gen/zarn_session.h
    DESTINATION ${PYM_INSTALL_INCLUDEDIR} COMPONENT dev)
endif()
if(TARGET paradigms)
  install(FILES ${PROJECT_BINARY_DIR}/paradigms/glyn.h ${PROJECT_BINARY_DIR}/paradigms/vantor.h
    DESTINATION ${PYM_INSTALL_INCLUDEDIR}/paradigms COMPONENT dev)
  # Also built into libparadigms; the files are for tools and for reading.
  install(FILES ${PROJECT_BINARY_DIR}/paradigms/GLYN.dtd ${PROJECT_BINARY_DIR}/paradigms/VANTOR.dtd
    DESTINATION ${PYM_INSTALL_DTDDIR} COMPONENT dev)
endif()

# Data: the interface definitions and the paradigm descriptions.
install(FILES ${PROJECT_SOURCE_DIR}/idl/zarn_model.idl ${PROJECT_SOURCE_DIR}/idl/zarn_session.idl
  DESTINATION ${PYM_INSTALL_IDLDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/paradigms/glyn.paradigm ${PROJECT_SOURCE_DIR}/paradigms/vantor.paradigm
  DESTINATION ${PYM_INSTALL_PARADIGMDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/doc/paradigm-format.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pym COMPONENT dev)

# The paradigm API generator, for pym_generate_paradigm().
if(TARGET paradigm_apigen)
  set_target_properties(paradigm_apigen PROPERTIES EXPORT_NAME paradigm_apigen)
  install(TARGETS paradigm_apigen EXPORT PymTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dev)
endif()

# The operator's program.
if(TARGET glyn2vantor)
  set_target_properties(glyn2vantor PROPERTIES INSTALL_RPATH "${_pym_bin_rpath}")
  install(TARGETS glyn2vantor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
endif()

# The package files.
install(EXPORT PymTargets NAMESPACE Pym:: DESTINATION ${PYM_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/PymConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/PymConfig.cmake
  INSTALL_DESTINATION ${PYM_INSTALL_CMAKEDIR}
  PATH_VARS PYM_INSTALL_INCLUDEDIR PYM_INSTALL_PARADIGMDIR PYM_INSTALL_DTDDIR PYM_INSTALL_IDLDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/PymConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/PymConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/PymConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/PymParadigm.cmake
  DESTINATION ${PYM_INSTALL_CMAKEDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/platform/resources/embed_resource.cmake
  DESTINATION ${PYM_INSTALL_CMAKEDIR} RENAME PymEmbedResource.cmake COMPONENT dev)

include(${CMAKE_CURRENT_LIST_DIR}/PymPackage.cmake)
