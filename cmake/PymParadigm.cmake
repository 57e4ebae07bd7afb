# pym_generate_paradigm(): the typed API of a paradigm, generated from its description
# file at build time, as the project's own build does for GLYN and VANTOR. Installed with
# the CMake package Pym and included by PymConfig.cmake.
#
#   pym_generate_paradigm(<target> DESCRIPTION <file.paradigm> [BASE <name>] [OUTPUT_DIR <dir>])
#
# Adds to <target> (an executable, a shared, module or object library) the generated
# <name>.cpp and <name>_bind.cpp, makes "paradigms/<name>.h" includable (BASE defaults to
# the description's file name without extension) and links what the API needs. The DTD of
# the paradigm's XML files, <Paradigm>.dtd after the paradigm's name in the description,
# is built into <target> as a resource, where the XML backend looks first; the file
# itself is left in OUTPUT_DIR (default: a folder of the target's in the build tree).
# <target>_PARADIGM_DTD is set in the caller's scope to its path.

set(_PYM_EMBED_RESOURCE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/PymEmbedResource.cmake")

function(pym_generate_paradigm target)
  cmake_parse_arguments(P "" "DESCRIPTION;BASE;OUTPUT_DIR" "" ${ARGN})
  if(NOT TARGET ${target})
    message(FATAL_ERROR "pym_generate_paradigm: ${target} is not a target")
  endif()
  if(NOT P_DESCRIPTION)
    message(FATAL_ERROR "pym_generate_paradigm: DESCRIPTION is required")
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "STATIC_LIBRARY" OR _type STREQUAL "INTERFACE_LIBRARY")
    # The DTD's registrar would be dropped by the linker, and the XML backend not find it.
    message(FATAL_ERROR "pym_generate_paradigm: ${target} is a ${_type}; use an executable, a shared, "
                        "module or object library")
  endif()
  get_filename_component(_desc "${P_DESCRIPTION}" ABSOLUTE)
  if(NOT EXISTS "${_desc}")
    message(FATAL_ERROR "pym_generate_paradigm: no description ${_desc}")
  endif()
  if(NOT P_BASE)
    get_filename_component(P_BASE "${_desc}" NAME_WE)
  endif()
  if(NOT P_OUTPUT_DIR)
    set(P_OUTPUT_DIR "${CMAKE_CURRENT_BINARY_DIR}/${target}_paradigms")
  endif()

  # The DTD is named after the paradigm, the name data networks are created with.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_desc}")
  file(STRINGS "${_desc}" _record REGEX "^[ \t]*paradigm[ \t]")
  list(LENGTH _record _n)
  if(NOT _n EQUAL 1 OR NOT _record MATCHES "^[ \t]*paradigm[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
    message(FATAL_ERROR "pym_generate_paradigm: ${_desc} has no single paradigm record")
  endif()
  set(_name "${CMAKE_MATCH_1}")

  set(_gen "${P_OUTPUT_DIR}/paradigms")
  set(_dtd "${P_OUTPUT_DIR}/${_name}.dtd")
  set(_sources "${_gen}/${P_BASE}.cpp" "${_gen}/${P_BASE}_bind.cpp")
  file(MAKE_DIRECTORY "${_gen}")
  add_custom_command(
    OUTPUT "${_gen}/${P_BASE}.h" ${_sources} "${_dtd}"
    COMMAND Pym::paradigm_apigen "${_desc}" "${_gen}" "${P_BASE}" "${_dtd}"
    DEPENDS "${_desc}" "$<TARGET_FILE:Pym::paradigm_apigen>"
    COMMENT "Generating the ${_name} paradigm API"
    VERBATIM)

  string(MAKE_C_IDENTIFIER "res_DTD_${_name}.dtd" _symbol)
  set(_res "${P_OUTPUT_DIR}/${_symbol}.cpp")
  add_custom_command(
    OUTPUT "${_res}"
    COMMAND ${CMAKE_COMMAND} "-DINPUT=${_dtd}" "-DOUTPUT=${_res}" -DTYPE=DTD "-DNAME=${_name}.dtd"
            "-DSYMBOL=${_symbol}" -P "${_PYM_EMBED_RESOURCE_SCRIPT}"
    DEPENDS "${_dtd}" "${_PYM_EMBED_RESOURCE_SCRIPT}"
    COMMENT "Embedding ${_name}.dtd as a DTD resource of ${target}"
    VERBATIM)

  target_sources(${target} PRIVATE "${_gen}/${P_BASE}.h" ${_sources} "${_res}")
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${P_OUTPUT_DIR}>")
  target_link_libraries(${target} PUBLIC Pym::pym_core Pym::pym_mem Pym::pym_corba PRIVATE Pym::platform_resources)
  set(${target}_PARADIGM_DTD "${_dtd}" PARENT_SCOPE)
endfunction()
