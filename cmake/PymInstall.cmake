# Install rules, the CMake package Pym and the Debian package, in one place. Included
# once by the top-level CMakeLists.txt after every area has defined its targets.
#
# Installed: glyn2vantor, the shared libraries below (each with a version and a SONAME),
# their public headers under include/pym, the IDL files, the paradigm descriptions and
# DTDs, the paradigm API generator, and the package files under lib/cmake/Pym. Tests,
# benchmarks and the test Backplane have no install rules.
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
      install(FILES ${PROJECT_SOURCE_DIR}/${h} DESTINATION ${PYM_INSTALL_INCLUDEDIR}/${_hdir})
    endforeach()
  endif()
endforeach()

install(TARGETS ${_pym_libs} EXPORT PymTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Generated headers: the IDL compiler's, found as "zarn_model.h" beside idl/zarn.h's
# include, and the GLYN and VANTOR APIs.
if(TARGET zarn_idl)
  install(FILES ${PROJECT_BINARY_DIR}/idl/gen/zarn_model.h ${PROJECT_BINARY_DIR}/idl/gen/zarn_session.h
    DESTINATION ${PYM_INSTALL_INCLUDEDIR})
endif()
if(TARGET paradigms)
  install(FILES ${PROJECT_BINARY_DIR}/paradigms/glyn.h ${PROJECT_BINARY_DIR}/paradigms/vantor.h
    DESTINATION ${PYM_INSTALL_INCLUDEDIR}/paradigms)
  # Also built into libparadigms; the files are for tools and for reading.
  install(FILES ${PROJECT_BINARY_DIR}/paradigms/GLYN.dtd ${PROJECT_BINARY_DIR}/paradigms/VANTOR.dtd
    DESTINATION ${PYM_INSTALL_DTDDIR})
endif()

# Data: the interface definitions and the paradigm descriptions.
install(FILES ${PROJECT_SOURCE_DIR}/idl/zarn_model.idl ${PROJECT_SOURCE_DIR}/idl/zarn_session.idl
  DESTINATION ${PYM_INSTALL_IDLDIR})
install(FILES ${PROJECT_SOURCE_DIR}/paradigms/glyn.paradigm ${PROJECT_SOURCE_DIR}/paradigms/vantor.paradigm
  DESTINATION ${PYM_INSTALL_PARADIGMDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/paradigm-format.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pym COMPONENT dev)

# The paradigm API generator, for pym_generate_paradigm().
if(TARGET paradigm_apigen)
  set_target_properties(paradigm_apigen PROPERTIES EXPORT_NAME paradigm_apigen)
  install(TARGETS paradigm_apigen EXPORT PymTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The operator's program.
if(TARGET glyn2vantor)
  set_target_properties(glyn2vantor PROPERTIES INSTALL_RPATH "${_pym_bin_rpath}")
  install(TARGETS glyn2vantor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The package files.
install(EXPORT PymTargets NAMESPACE Pym:: DESTINATION ${PYM_INSTALL_CMAKEDIR})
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
  DESTINATION ${PYM_INSTALL_CMAKEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/platform/resources/embed_resource.cmake
  DESTINATION ${PYM_INSTALL_CMAKEDIR} RENAME PymEmbedResource.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/PymPackage.cmake)
