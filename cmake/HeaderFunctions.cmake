# What the public headers declare, read by the export scripts (script mode).
#
# tvk_cxx_functions(HEADER OUT): the names of the TVK_API functions of tavik.h.
# A declaration starts a line with TVK_API and ends at its first ";"; the
# pattern does not cross preprocessor lines, so macros that merely mention
# TVK_API are not taken for functions.
function(tvk_cxx_functions header out_var)
  file(READ ${header} text)
  string(REGEX MATCHALL "\nTVK_API [^;#]*[ *]TVK_[A-Za-z0-9_]+[ \t]*\\(" decls "${text}")
  set(functions)
  foreach(decl IN LISTS decls)
    string(REGEX MATCH "(TVK_[A-Za-z0-9_]+)[ \t]*\\($" _ "${decl}")
    list(APPEND functions ${CMAKE_MATCH_1})
  endforeach()
  list(REMOVE_DUPLICATES functions)
  if(NOT functions)
    message(FATAL_ERROR "no TVK_API functions found in ${header}")
  endif()
  set(${out_var} ${functions} PARENT_SCOPE)
endfunction()

# tvk_c_twin_name(TVK_NAME OUT): the C name of a TVK_ function, its words in
# lower case joined by "_": TVK_CreateRTMPClientEx -> tvk_create_rtmp_client_ex.
function(tvk_c_twin_name cxx_name out_var)
  string(REGEX REPLACE "^TVK_" "" words "${cxx_name}")
  string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" words "${words}")
  string(REGEX REPLACE "([A-Z])([A-Z][a-z])" "\\1_\\2" words "${words}")
  string(TOLOWER "tvk_${words}" lower)
  set(${out_var} ${lower} PARENT_SCOPE)
endfunction()

# tvk_c_functions(HEADER PREFIX): the TVK_C_API functions of tavik_c.h, one
# declaration per line. Sets PREFIX_NAMES (the tvk_ names) and, per name,
# PREFIX_RESULT_<name>, PREFIX_PARAMS_<name> (the parameter list as written)
# and PREFIX_ARGS_<name> (the parameter names, comma-separated).
function(tvk_c_functions header prefix)
  file(STRINGS ${header} lines REGEX "^TVK_C_API ")
  set(names)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^TVK_C_API (.*[ *])(tvk_[a-z0-9_]+)\\(([^()]*)\\);$")
      message(FATAL_ERROR "${header}: not one declaration with named arguments and callback "
                          "typedefs on one line: ${line}")
    endif()
    set(name ${CMAKE_MATCH_2})
    string(STRIP "${CMAKE_MATCH_1}" result)
    string(STRIP "${CMAKE_MATCH_3}" params)
    set(args "")
    if(NOT params STREQUAL "void")
      string(REPLACE "," ";" param_list "${params}")
      foreach(param IN LISTS param_list)
        string(STRIP "${param}" param)
        set(arg "")
        if(param MATCHES "^(.*[ *])([A-Za-z_][A-Za-z0-9_]*)$")
          set(arg ${CMAKE_MATCH_2})
        endif()
        if(arg STREQUAL "" OR
           arg MATCHES "^(void|char|short|int|long|signed|unsigned|float|double|const)$")
          message(FATAL_ERROR "${header}: ${name} has an argument without a name: '${param}'")
        endif()
        list(APPEND args ${arg})
      endforeach()
      list(JOIN args ", " args)
    endif()
    list(APPEND names ${name})
    set(${prefix}_RESULT_${name} "${result}" PARENT_SCOPE)
    set(${prefix}_PARAMS_${name} "${params}" PARENT_SCOPE)
    set(${prefix}_ARGS_${name} "${args}" PARENT_SCOPE)
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "no TVK_C_API functions found in ${header}")
  endif()
  set(${prefix}_NAMES ${names} PARENT_SCOPE)
endfunction()
