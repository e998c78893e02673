# Code that stands on its own (a protocol layer, a signing layer) is a library of its own inside
# the firmware tree: its public headers under include/<folder>/, its sources under src/<folder>/,
# its tests under tests/<folder>/. The firmware library leaves its sources out and links it; its
# tests link only it (with GoogleTest and the base test support), so that it cannot come to
# depend on the rest of the firmware unnoticed.
#
#   zarn_own_library(<target> <folder below src/> [DEPS <targets>...])
#
# e.g. zarn_own_library(zarn_pq zarn/coordination/pq DEPS stl)
set_property(GLOBAL PROPERTY ZARN_OWN_LIBRARY_FOLDERS "")
set(ZARN_OWN_LIBRARIES "")

function(zarn_own_library target folder)
  cmake_parse_arguments(PARSE_ARGV 2 OWN "" "" "DEPS")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  if(NOT sources)
    message(FATAL_ERROR "zarn_own_library(${target}): no sources under src/${folder}")
  endif()
  add_library(${target} ${ZARN_LIB_KIND} ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/include
    PRIVATE ${PROJECT_SOURCE_DIR}/src/${folder})
  target_link_libraries(${target} PUBLIC ${OWN_DEPS})
  zarn_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY ZARN_OWN_LIBRARY_FOLDERS "${folder}=${target}")
  set(ZARN_OWN_LIBRARIES ${ZARN_OWN_LIBRARIES} ${target} PARENT_SCOPE)
endfunction()

# Removes the sources of every own library from the list named by `var`.
function(zarn_exclude_own_libraries var)
  get_property(entries GLOBAL PROPERTY ZARN_OWN_LIBRARY_FOLDERS)
  set(list ${${var}})
  foreach(entry ${entries})
    string(REGEX REPLACE "=.*$" "" folder "${entry}")
    list(FILTER list EXCLUDE REGEX "/src/${folder}/")
  endforeach()
  set(${var} ${list} PARENT_SCOPE)
endfunction()

# The own library whose folder holds a test (its path below tests/), or "" for firmware tests.
function(zarn_own_library_of_test rel out)
  get_property(entries GLOBAL PROPERTY ZARN_OWN_LIBRARY_FOLDERS)
  set(result "")
  foreach(entry ${entries})
    string(REGEX REPLACE "=.*$" "" folder "${entry}")
    string(REGEX REPLACE "^.*=" "" target "${entry}")
    string(FIND "${rel}" "${folder}/" pos)
    if(pos EQUAL 0)
      set(result ${target})
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()
