# SPDX-License-Identifier: GPL-3.0-or-later
# The backend is built in layers, one static library per folder of src/core, and the same calls
# that link the libraries record the layers for the include check (tests/layers): what a library
# may link and what its files may include cannot drift apart.

# Where every layer's includes start: they are written "base/files.h", "monitor/http_probe.h".
set(TALLOWICK_CORE_INCLUDE_DIR src/core)

# tallowick_layer(<name> <folder> [FLAT] [USES <layer>...])
#
# Records a layer for the include check without building anything (the shell builds its own
# program). Its files are those under <folder>, or with FLAT only those directly in it. They may
# include their own layer's headers, those of the layers it uses and, in turn, of the layers those
# use. A layer can only use layers recorded before it, so the layers never form a cycle.
function(tallowick_layer name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "FLAT" "" "USES")
  get_property(known GLOBAL PROPERTY TALLOWICK_LAYER_NAMES)
  if(name IN_LIST known)
    message(FATAL_ERROR "The layer ${name} is declared twice")
  endif()
  foreach(used IN LISTS arg_USES)
    if(NOT used IN_LIST known)
      message(FATAL_ERROR "The layer ${name} uses ${used}, which is not declared before it")
    endif()
  endforeach()
  if(arg_FLAT)
    set(files "${folder}/*")
  else()
    set(files "${folder}/**")
  endif()
  list(JOIN arg_USES "," uses)
  set_property(GLOBAL APPEND PROPERTY TALLOWICK_LAYER_NAMES ${name})
  # One word a layer, handed to the checker as it is: <name>:<files>:<used layers>.
  set_property(GLOBAL APPEND PROPERTY TALLOWICK_LAYERS "${name}:${files}:${uses}")
endfunction()

# tallowick_core_library(<layer> [FOLDER <folder>] [FLAT] [TARGET <target>] [USES <layer>...]
#                        [PUBLIC <library>...] [PRIVATE <library>...])
#
# The layer's library, tallowick_<layer> unless TARGET names it, built from every .cpp in its
# folder (src/core/<layer> unless FOLDER says otherwise). The globs are checked at each build, so a
# file someone adds to the folder is built without touching this file. It links the libraries of
# the layers it uses publicly, because their headers are part of its own; PUBLIC and PRIVATE name
# the outside libraries, public where the layer's headers include theirs.
function(tallowick_core_library layer)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FLAT" "FOLDER;TARGET" "USES;PUBLIC;PRIVATE")
  if(NOT arg_FOLDER)
    set(arg_FOLDER ${TALLOWICK_CORE_INCLUDE_DIR}/${layer})
  endif()
  if(NOT arg_TARGET)
    set(arg_TARGET tallowick_${layer})
  endif()
  set(flat)
  if(arg_FLAT)
    set(flat FLAT)
  endif()
  tallowick_layer(${layer} ${arg_FOLDER} ${flat} USES ${arg_USES})

  if(arg_FLAT)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${arg_FOLDER}/*.cpp)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${arg_FOLDER}/*.cpp)
  endif()
  set(used_targets)
  foreach(used IN LISTS arg_USES)
    get_property(used_target GLOBAL PROPERTY TALLOWICK_LAYER_TARGET_${used})
    if(NOT used_target)
      message(FATAL_ERROR "The layer ${layer} uses ${used}, which has no library")
    endif()
    list(APPEND used_targets ${used_target})
  endforeach()

  # A folder of headers alone has nothing to archive; its users still get its include path and
  # what it links.
  if(sources)
    add_library(${arg_TARGET} STATIC ${sources})
    set(public PUBLIC)
    set(private PRIVATE)
  else()
    add_library(${arg_TARGET} INTERFACE)
    set(public INTERFACE)
    set(private INTERFACE)
  endif()
  target_include_directories(${arg_TARGET} ${public} ${CMAKE_SOURCE_DIR}/${TALLOWICK_CORE_INCLUDE_DIR})
  target_link_libraries(${arg_TARGET} ${public} ${used_targets} ${arg_PUBLIC})
  if(arg_PRIVATE)
    target_link_libraries(${arg_TARGET} ${private} ${arg_PRIVATE})
  endif()
  set_property(GLOBAL PROPERTY TALLOWICK_LAYER_TARGET_${layer} ${arg_TARGET})
endfunction()
