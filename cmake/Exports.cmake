# Which symbols the shared library exports.
#
# Linux: hidden visibility leaves only the TVK_API functions; the version
# script also keeps anything pulled in from static archives out of the table.
#
# Windows: the DLL exports each TVK_ function under its Microsoft-decorated
# name (as a host built with the Microsoft toolchain imports it), derived at
# build time from the public header with clang's MSVC mangling, and only the
# functions actually defined in the library; the tvk_ functions under their
# own names. mingw programs (tests, tools) link through a generated import
# library that maps their Itanium names onto those exports.
#
# Both systems: every TVK_ function of tavik.h also has its undecorated C twin
# of tavik_c.h (tvk_initialize), defined in a generated file that calls the
# TVK_ function (cmake/CTwins.cmake). Generating it stops the build when a
# function of either header has no twin; compiling it, when the types differ.
set(TVK_C_TWINS ${CMAKE_BINARY_DIR}/exports/CTwins.cpp)
add_custom_command(OUTPUT ${TVK_C_TWINS}
  COMMAND ${CMAKE_COMMAND} -DHEADER=${PROJECT_SOURCE_DIR}/include/tavik.h
          -DC_HEADER=${PROJECT_SOURCE_DIR}/include/tavik_c.h -DOUT=${TVK_C_TWINS}
          -P ${PROJECT_SOURCE_DIR}/cmake/CTwins.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/include/tavik.h ${PROJECT_SOURCE_DIR}/include/tavik_c.h
          ${PROJECT_SOURCE_DIR}/cmake/CTwins.cmake ${PROJECT_SOURCE_DIR}/cmake/HeaderFunctions.cmake
  COMMENT "Pairing the C exports of tavik_c.h with the TVK_ functions of tavik.h"
  VERBATIM)
target_sources(tavik PRIVATE ${TVK_C_TWINS})

if(WIN32)
  find_program(TVK_CLANGXX NAMES clang++ clang++-14 REQUIRED)
  find_program(TVK_LLVM_NM NAMES llvm-nm llvm-nm-14 REQUIRED)
  find_program(TVK_MINGW_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
  find_program(TVK_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
  find_program(TVK_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)

  set_target_properties(tavik PROPERTIES PREFIX "")  # tavik.dll
  set(TVK_EXPORTS_DIR ${CMAKE_BINARY_DIR}/exports)
  set(TVK_MSVC_NAMES ${TVK_EXPORTS_DIR}/msvc-names.txt)
  set(TVK_EXPORT_DEF ${TVK_EXPORTS_DIR}/tavik.def)
  set(TVK_IMPORT_DEF ${TVK_EXPORTS_DIR}/tavik-import.def)
  set(TVK_MSVC_DEF ${TVK_EXPORTS_DIR}/tavik-msvc.def)

  add_custom_command(OUTPUT ${TVK_MSVC_NAMES}
    COMMAND ${CMAKE_COMMAND} -DHEADER=${PROJECT_SOURCE_DIR}/include/tavik.h
            -DCLANGXX=${TVK_CLANGXX} -DLLVM_NM=${TVK_LLVM_NM} -DWORK=${TVK_EXPORTS_DIR}
            -DOUT=${TVK_MSVC_NAMES} -P ${PROJECT_SOURCE_DIR}/cmake/MsvcExportNames.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/include/tavik.h ${PROJECT_SOURCE_DIR}/cmake/MsvcExportNames.cmake
            ${PROJECT_SOURCE_DIR}/cmake/HeaderFunctions.cmake
    COMMENT "Deriving the Microsoft-decorated export names from tavik.h"
    VERBATIM)
  add_custom_target(tavik_msvc_names DEPENDS ${TVK_MSVC_NAMES})
  add_dependencies(tavik tavik_msvc_names)

  add_custom_command(TARGET tavik PRE_LINK
    COMMAND ${CMAKE_COMMAND} -DNM=${TVK_MINGW_NM} "-DOBJECTS=$<TARGET_OBJECTS:tavik>"
            -DNAMES=${TVK_MSVC_NAMES} -DDLL=$<TARGET_FILE:tavik> -DDEF=${TVK_EXPORT_DEF}
            -DIMPORT_DEF=${TVK_IMPORT_DEF} -DMSVC_DEF=${TVK_MSVC_DEF}
            -P ${PROJECT_SOURCE_DIR}/cmake/ExportDef.cmake
    VERBATIM)
  target_link_options(tavik PRIVATE ${TVK_EXPORT_DEF})
  # Replace the linker's import library (decorated names only) with one that
  # mingw code, which refers to the Itanium names, can link against.
  # tavik.lib beside it is the import library for hosts built with the
  # Microsoft toolchain (decorated names, as their objects refer to them).
  set(TVK_MSVC_IMPORT_LIB $<TARGET_LINKER_FILE_DIR:tavik>/tavik.lib)
  add_custom_command(TARGET tavik POST_BUILD
    COMMAND ${TVK_DLLTOOL} -d ${TVK_IMPORT_DEF} -D $<TARGET_FILE_NAME:tavik>
            -l $<TARGET_LINKER_FILE:tavik>
    COMMAND ${TVK_LLVM_DLLTOOL} -m i386:x86-64 -d ${TVK_MSVC_DEF} -D $<TARGET_FILE_NAME:tavik>
            -l ${TVK_MSVC_IMPORT_LIB}
    VERBATIM)
else()
  # libtavik.so.1 -> libtavik.so.0.1.0: hosts record the ABI number, not the release.
  set_target_properties(tavik PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${TVK_ABI_VERSION})
  set(TVK_VERSION_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/tavik.map)
  target_link_options(tavik PRIVATE -Wl,--version-script=${TVK_VERSION_SCRIPT})
  set_property(TARGET tavik APPEND PROPERTY LINK_DEPENDS ${TVK_VERSION_SCRIPT})
endif()
