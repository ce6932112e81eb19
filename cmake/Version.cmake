# The version lives in one place, the public header: TAVIK_VERSION_MAJOR,
# _MINOR and _PATCH give the package version (project(), tavik.pc, the CMake
# package, TVK_GetVersion), TAVIK_ABI_VERSION the Linux SONAME
# (libtavik.so.N). Read before project(), which takes TVK_HEADER_VERSION.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/tavik.h tvk_version_lines
     REGEX "^#define TAVIK_(VERSION_MAJOR|VERSION_MINOR|VERSION_PATCH|ABI_VERSION) +[0-9]+$")
foreach(line IN LISTS tvk_version_lines)
  string(REGEX MATCH "^#define TAVIK_([A-Z_]+) +([0-9]+)$" _ "${line}")
  set(TVK_HEADER_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
foreach(part VERSION_MAJOR VERSION_MINOR VERSION_PATCH ABI_VERSION)
  if(NOT DEFINED TVK_HEADER_${part})
    message(FATAL_ERROR "include/tavik.h does not define TAVIK_${part} as a number")
  endif()
endforeach()
set(TVK_HEADER_VERSION
    ${TVK_HEADER_VERSION_MAJOR}.${TVK_HEADER_VERSION_MINOR}.${TVK_HEADER_VERSION_PATCH})
set(TVK_ABI_VERSION ${TVK_HEADER_ABI_VERSION})
