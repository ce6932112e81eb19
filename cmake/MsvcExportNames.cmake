cmake_minimum_required(VERSION 3.25)
# cmake -DHEADER=tavik.h -DCLANGXX=clang++ -DLLVM_NM=llvm-nm -DWORK=dir -DOUT=names.txt -P MsvcExportNames.cmake
# Writes "FUNCTION DECORATED ITANIUM" lines for every TVK_API function declared
# in the public header: its Microsoft-decorated name, as clang mangles it for
# the MSVC ABI (a host built with the Microsoft toolchain imports these), and
# its Itanium name for the mingw target (what the library must define).
include(${CMAKE_CURRENT_LIST_DIR}/HeaderFunctions.cmake)
tvk_cxx_functions(${HEADER} functions)

# Taking each function's address leaves one undefined symbol per function.
set(src "#define TVK_BUILDING_LIBRARY\n#include \"${HEADER}\"\nextern \"C\" void TvkKeep(const void*);\nextern \"C\" void TvkKeepAll() {\n")
foreach(fn IN LISTS functions)
  string(APPEND src "  TvkKeep(reinterpret_cast<const void*>(&${fn}));\n")
endforeach()
string(APPEND src "}\n")
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/msvc-names.cpp "${src}")
# The undefined symbols of the file compiled for TARGET, one per line.
function(tvk_referenced_symbols target out_var)
  execute_process(
    COMMAND ${CLANGXX} --target=${target} -std=c++17 -c ${WORK}/msvc-names.cpp
            -o ${WORK}/names-${target}.obj
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "clang could not compile the public header for ${target}")
  endif()
  execute_process(COMMAND ${LLVM_NM} --undefined-only --just-symbol-name ${WORK}/names-${target}.obj
    OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "llvm-nm failed on ${WORK}/names-${target}.obj")
  endif()
  string(REPLACE "\n" ";" symbols "${symbols}")
  set(${out_var} "${symbols}" PARENT_SCOPE)
endfunction()

tvk_referenced_symbols(x86_64-pc-windows-msvc msvc_symbols)
tvk_referenced_symbols(x86_64-w64-windows-gnu gnu_symbols)
set(lines "")
foreach(fn IN LISTS functions)
  set(decorated "")
  foreach(sym IN LISTS msvc_symbols)
    string(STRIP "${sym}" sym)
    string(FIND "${sym}" "?${fn}@@" at)
    if(at EQUAL 0)
      set(decorated ${sym})
    endif()
  endforeach()
  string(LENGTH "${fn}" length)
  set(itanium "")
  foreach(sym IN LISTS gnu_symbols)
    string(STRIP "${sym}" sym)
    string(FIND "${sym}" "_Z${length}${fn}" at)
    if(at EQUAL 0)
      set(itanium ${sym})
    endif()
  endforeach()
  if(NOT decorated OR NOT itanium)
    message(FATAL_ERROR "no mangled names for ${fn}")
  endif()
  string(APPEND lines "${fn} ${decorated} ${itanium}\n")
endforeach()
file(WRITE ${OUT}.tmp "${lines}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
