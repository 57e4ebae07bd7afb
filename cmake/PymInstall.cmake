# Install rules, the CMake package Pym and the Debian package, in one place. Included
# once by the top-level CMakeLists.txt after every area has defined its targets.
#
# Installed: glyn2vantor, the shared libraries below (each with a version and a SONAME),
# the public ones' headers under include/pym, the IDL files, the paradigm descriptions and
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
#
# The system's library folder is shared by every package, so each public library's file
# and SONAME carry this project's name: libpym_<name>.so.1 (libpym_core.so.1 stays
# libpym_core.so.1; platform_com becomes libpym_platform_com.so.1). Pym::<name> is
# unchanged. A library is public when a user's program links against it through the
# targets of the CMake package, or an installed header exposes it.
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
# Helper libraries that only the package's own libraries and programs load: no installed
# header names them and no program links against them (the libraries link them PRIVATE).
# They live in the package's own folder, lib/<architecture>/pym, keep their names, have no
# link name and no headers, and are found through the RUNPATH of what loads them
# ($ORIGIN/pym).
set(PYM_PRIVATE_LIBRARIES
    platform_posix)
# Headers that only their own library includes.
set(PYM_PRIVATE_HEADERS
    platform/zugtool/zug_internal.h
    adaptor_ui/dialogs.h
    adaptor_ui/resource.h)

set(PYM_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/pym)
set(PYM_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/pym)
set(PYM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pym)
set(PYM_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/pym)
set(PYM_INSTALL_PARADIGMDIR ${PYM_INSTALL_DATADIR}/paradigms)
set(PYM_INSTALL_DTDDIR ${PYM_INSTALL_DATADIR}/dtd)
set(PYM_INSTALL_IDLDIR ${CMAKE_INSTALL_DATADIR}/idl/pym)

# Installed programs and libraries find the package's libraries relative to themselves,
# so the install works under any prefix and unpacked anywhere.
file(RELATIVE_PATH _pym_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})

# _pym_linked_libraries(<target> <var>): the package's libraries that <target> is linked
# with: those it names and, through their link interfaces, those they pass on.
function(_pym_linked_libraries target var)
  set(_seen)
  get_target_property(_todo ${target} LINK_LIBRARIES)
  if(NOT _todo)
    set(_todo)
  endif()
  while(_todo)
    list(POP_FRONT _todo _dep)
    if(_dep MATCHES "^\\$<(BUILD_INTERFACE|LINK_ONLY):([^>]+)>$")
      set(_dep ${CMAKE_MATCH_2})
    endif()
    if(NOT TARGET ${_dep} OR _dep IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_dep})
    get_target_property(_iface ${_dep} INTERFACE_LINK_LIBRARIES)
    if(_iface)
      list(APPEND _todo ${_iface})
    endif()
  endwhile()
  set(_ours)
  foreach(_dep IN LISTS _seen)
    if(_dep IN_LIST PYM_INSTALLED_LIBRARIES)
      list(APPEND _ours ${_dep})
    endif()
  endforeach()
  set(${var} ${_ours} PARENT_SCOPE)
endfunction()

set(_pym_libs)
set(_pym_public_libs)
set(_pym_private_libs)
foreach(lib IN LISTS PYM_INSTALLED_LIBRARIES)
  if(TARGET ${lib})
    list(APPEND _pym_libs ${lib})
    if(lib IN_LIST PYM_PRIVATE_LIBRARIES)
      list(APPEND _pym_private_libs ${lib})
    else()
      list(APPEND _pym_public_libs ${lib})
    endif()
  endif()
endforeach()

foreach(lib IN LISTS _pym_libs)
  # The RUNPATH: the folder of each of the package's libraries that this one loads.
  _pym_linked_libraries(${lib} _deps)
  set(_rpath)
  foreach(dep IN LISTS _deps)
    if(dep IN_LIST _pym_private_libs AND NOT lib IN_LIST _pym_private_libs)
      list(APPEND _rpath "$ORIGIN/pym")
    elseif(dep IN_LIST _pym_public_libs AND lib IN_LIST _pym_private_libs)
      list(APPEND _rpath "$ORIGIN/..")
    elseif(dep IN_LIST _pym_libs)
      list(APPEND _rpath "$ORIGIN")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _rpath)
  list(SORT _rpath)
  set_target_properties(${lib} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "${_rpath}"
    EXPORT_NAME ${lib})
  # The areas give their include folders as build paths; installed, everything is under
  # one prefix folder with the same relative layout (a private library has no headers).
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
  if(NOT lib IN_LIST _pym_private_libs)
    list(APPEND _wrapped "$<INSTALL_INTERFACE:${PYM_INSTALL_INCLUDEDIR}>")
  endif()
  set_target_properties(${lib} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_wrapped}")
  if(lib IN_LIST _pym_private_libs)
    continue()
  endif()
  if(NOT lib MATCHES "^pym_")
    set_target_properties(${lib} PROPERTIES OUTPUT_NAME pym_${lib})
  endif()
  # No public library passes a private one on: a program would be linked against it.
  get_target_property(_iface ${lib} INTERFACE_LINK_LIBRARIES)
  foreach(dep IN LISTS _iface)
    if(dep IN_LIST _pym_private_libs)
      message(FATAL_ERROR "${lib} passes on the package's private library ${dep}: link it PRIVATE")
    endif()
  endforeach()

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
install(TARGETS ${_pym_public_libs} EXPORT PymTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
# The private ones are in the package's targets only because the libraries that load them
# name them: the linker looks for them there (-rpath-link) when it links a program against
# those libraries.
if(_pym_private_libs)
  install(TARGETS ${_pym_private_libs} EXPORT PymTargets
    LIBRARY DESTINATION ${PYM_INSTALL_PRIVATE_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
endif()

# Generated headers: the IDL compiler's, found as "zarn_model.h" beside idl/zarn.h's
# include, and the GLYN and VANTOR APIs.
if(TARGET zarn_idl)
  install(FILES ${PROJECT_BINARY_DIR}/idl/gen/zarn_model.h ${PROJECT_BINARY_DIR}/idl/gen/zarn_session.h
    DESTINATION ${PYM_INSTALL_INCLUDEDIR} COMPONENT dev)
endif()
if(TARGET paradigms)
  install(FILES ${PROJECT_BINARY_DIR}/paradigms/glyn.h ${PROJECT_BINARY_DIR}/paradigms/vantor.h
    DESTINATION ${PYM_INSTALL_INCLUDEDIR}/paradigms COMPONENT dev)
  # Also built into libpym_paradigms; the files are for tools and for reading.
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
  _pym_linked_libraries(glyn2vantor _deps)
  set(_rpath "$ORIGIN/${_pym_bin_to_lib}")
  foreach(dep IN LISTS _deps)
    if(dep IN_LIST _pym_private_libs)
      list(APPEND _rpath "$ORIGIN/${_pym_bin_to_lib}/pym")
      break()
    endif()
  endforeach()
  set_target_properties(glyn2vantor PROPERTIES INSTALL_RPATH "${_rpath}")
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
