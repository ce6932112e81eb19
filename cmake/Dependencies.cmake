# tvk_debian_source(VAR NAME PACKAGE WHAT) sets VAR to the unpacked sources of
# Debian's source package behind PACKAGE (a binary package name is fine):
# TVK_<NAME>_SOURCE_DIR when the cache names a folder, else fetched once into
# the build tree (see fetch-debian-source.sh) and reused later.
function(tvk_debian_source var name package what)
  string(TOUPPER ${name} upper)
  set(TVK_${upper}_SOURCE_DIR "" CACHE PATH
      "Unpacked ${what} sources for the Windows build; empty fetches Debian's source package")
  set(dir ${TVK_${upper}_SOURCE_DIR})
  if(NOT dir)
    set(dir ${CMAKE_BINARY_DIR}/_deps/${name}-src)
    if(NOT EXISTS ${dir}/CMakeLists.txt)
      message(STATUS "Fetching Debian's ${name} source package")
      execute_process(
        COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/fetch-debian-source.sh ${package} ${dir}
        RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "Could not fetch Debian's ${name} source package (apt-get source)")
      endif()
    endif()
  endif()
  set(${var} ${dir} PARENT_SCOPE)
endfunction()

# JsonCpp reads the upgrade server's reply. ${TVK_JSON_TARGET} names the
# library to link on either platform.
if(NOT WIN32 AND NOT TVK_FUZZ)
  # Debian's libjsoncpp-dev.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
  set(TVK_JSON_TARGET PkgConfig::JSONCPP)
else()
  # Built from Debian's own jsoncpp source package, fetched once into the
  # build tree (see fetch-debian-source.sh): with mingw for Windows, and with
  # the fuzz build's instrumentation, so faults inside JsonCpp show.
  tvk_debian_source(tvk_jsoncpp_dir jsoncpp libjsoncpp-dev "JsonCpp")
  block()
    set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
    set(BUILD_SHARED_LIBS OFF)
    set(BUILD_STATIC_LIBS ON)
    set(BUILD_OBJECT_LIBS OFF)
    set(JSONCPP_WITH_TESTS OFF)
    set(JSONCPP_WITH_POST_BUILD_UNITTEST OFF)
    set(JSONCPP_WITH_PKGCONFIG_SUPPORT OFF)
    set(JSONCPP_WITH_CMAKE_PACKAGE OFF)
    set(JSONCPP_WITH_EXAMPLE OFF)
    add_subdirectory(${tvk_jsoncpp_dir} ${CMAKE_BINARY_DIR}/_deps/jsoncpp-build EXCLUDE_FROM_ALL)
  endblock()
  # Third-party code: its own warning set, not ours made fatal; the fuzz
  # build's instrumentation stays.
  set(tvk_jsoncpp_options "")
  if(TVK_FUZZ)
    set(tvk_jsoncpp_options -fsanitize=fuzzer-no-link ${TVK_SANITIZE_FLAGS})
  endif()
  set_property(TARGET jsoncpp_static PROPERTY COMPILE_OPTIONS "${tvk_jsoncpp_options}")
  set(TVK_JSON_TARGET jsoncpp_static)
endif()

# mbedTLS carries rtmps://. ${TVK_TLS_IMPL} names the implementation folder
# under src/tls (mbedtls, or none when the library is missing) and
# ${TVK_TLS_LIBS} what to link.
set(TVK_TLS_IMPL none)
set(TVK_TLS_LIBS "")
if(NOT WIN32)
  # Debian's libmbedtls-dev (2.28).
  find_path(TVK_MBEDTLS_INCLUDE_DIR mbedtls/ssl.h)
  find_library(TVK_MBEDTLS_LIBRARY mbedtls)
  find_library(TVK_MBEDX509_LIBRARY mbedx509)
  find_library(TVK_MBEDCRYPTO_LIBRARY mbedcrypto)
  if(TVK_MBEDTLS_INCLUDE_DIR AND TVK_MBEDTLS_LIBRARY AND TVK_MBEDX509_LIBRARY AND TVK_MBEDCRYPTO_LIBRARY)
    add_library(tvk_mbedtls INTERFACE)
    target_include_directories(tvk_mbedtls INTERFACE ${TVK_MBEDTLS_INCLUDE_DIR})
    target_link_libraries(tvk_mbedtls INTERFACE ${TVK_MBEDTLS_LIBRARY} ${TVK_MBEDX509_LIBRARY}
                          ${TVK_MBEDCRYPTO_LIBRARY})
    set(TVK_TLS_IMPL mbedtls)
    set(TVK_TLS_LIBS tvk_mbedtls)
  endif()
else()
  # Built with mingw from Debian's own mbedtls source package, fetched once
  # into the build tree like JsonCpp; the static libraries are rebuilt only
  # when their sources change.
  tvk_debian_source(tvk_mbedtls_dir mbedtls libmbedtls-dev "mbedTLS")
  block()
    set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
    set(CMAKE_POLICY_DEFAULT_CMP0048 NEW)
    set(ENABLE_PROGRAMS OFF)
    set(ENABLE_TESTING OFF)
    set(GEN_FILES OFF)
    set(INSTALL_MBEDTLS_HEADERS OFF)
    set(MBEDTLS_FATAL_WARNINGS OFF)
    set(USE_SHARED_MBEDTLS_LIBRARY OFF)
    set(USE_STATIC_MBEDTLS_LIBRARY ON)
    add_subdirectory(${tvk_mbedtls_dir} ${CMAKE_BINARY_DIR}/_deps/mbedtls-build EXCLUDE_FROM_ALL)
  endblock()
  add_library(tvk_mbedtls INTERFACE)
  foreach(lib mbedtls mbedx509 mbedcrypto)
    # Third-party code: its own warning set, not ours made fatal.
    set_property(TARGET ${lib} PROPERTY COMPILE_OPTIONS "")
    target_link_libraries(tvk_mbedtls INTERFACE ${lib})
  endforeach()
  target_include_directories(tvk_mbedtls INTERFACE ${tvk_mbedtls_dir}/include)
  set(TVK_TLS_IMPL mbedtls)
  set(TVK_TLS_LIBS tvk_mbedtls)
endif()
message(STATUS "TLS for rtmps://: ${TVK_TLS_IMPL}")

# libsrt carries the TS sender's srt:// destinations. ${TVK_SRT_IMPL} names the
# implementation folder under src/srt (libsrt, or none: srt:// is refused) and
# ${TVK_SRT_LIBS} what to link.
option(TVK_SRT "Carry srt:// destinations with libsrt when it can be had" ON)
set(TVK_SRT_IMPL none)
set(TVK_SRT_LIBS "")
if(TVK_SRT AND NOT WIN32)
  # Debian's libsrt-openssl-dev (1.5.1): libsrt's reference crypto, and only
  # libcrypto behind it (the GnuTLS flavour brings GnuTLS, nettle, hogweed
  # and gmp into every host process).
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(SRT QUIET IMPORTED_TARGET srt)
  endif()
  if(SRT_FOUND)
    set(TVK_SRT_IMPL libsrt)
    set(TVK_SRT_LIBS PkgConfig::SRT)
  endif()
elseif(TVK_SRT)
  # Built with mingw from Debian's own srt source package over the mbedTLS
  # built above, so the DLL carries one TLS library; only the static library
  # (no applications, tests or logging), the same way as JsonCpp.
  tvk_debian_source(tvk_srt_dir srt srt-tools "libsrt")
  block()
    set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
    set(CMAKE_POLICY_DEFAULT_CMP0063 NEW)
    set(ENABLE_APPS OFF)
    set(ENABLE_SHARED OFF)
    set(ENABLE_STATIC ON)
    set(ENABLE_LOGGING OFF)
    set(ENABLE_HEAVY_LOGGING OFF)
    set(ENABLE_BONDING OFF)
    set(ENABLE_TESTING OFF)
    set(ENABLE_UNITTESTS OFF)
    set(ENABLE_CXX_DEPS OFF)
    set(ENABLE_ENCRYPTION ON)
    set(USE_ENCLIB mbedtls)
    # Non-empty so that libsrt takes the targets below instead of searching.
    set(SSL_LIBRARY_DIRS ${CMAKE_BINARY_DIR}/_deps/mbedtls-build/library)
    set(SSL_INCLUDE_DIRS ${tvk_mbedtls_dir}/include)
    set(SSL_LIBRARIES mbedtls mbedcrypto)
    add_subdirectory(${tvk_srt_dir} ${CMAKE_BINARY_DIR}/_deps/srt-build EXCLUDE_FROM_ALL)
  endblock()
  # Third-party code: its own warning set, not ours made fatal.
  foreach(lib srt_virtual haicrypt_virtual srt_static)
    if(TARGET ${lib})
      set_property(TARGET ${lib} PROPERTY COMPILE_OPTIONS "")
    endif()
  endforeach()
  # libsrt asks for the legacy wsock32 beside ws2_32; what it calls is all in
  # ws2_32, so the DLL imports that one alone.
  get_target_property(tvk_srt_links srt_static INTERFACE_LINK_LIBRARIES)
  list(REMOVE_ITEM tvk_srt_links wsock32 "$<LINK_ONLY:wsock32>")
  set_property(TARGET srt_static PROPERTY INTERFACE_LINK_LIBRARIES "${tvk_srt_links}")
  add_library(tvk_libsrt INTERFACE)
  target_link_libraries(tvk_libsrt INTERFACE srt_static mbedtls mbedcrypto ws2_32)
  target_include_directories(tvk_libsrt INTERFACE ${tvk_srt_dir}/srtcore ${tvk_srt_dir}/common
                             ${CMAKE_BINARY_DIR}/_deps/srt-build)
  set(TVK_SRT_IMPL libsrt)
  set(TVK_SRT_LIBS tvk_libsrt)
endif()
if(TVK_SRT_IMPL STREQUAL "none")
  message(STATUS "SRT for srt:// destinations: none (libsrt not found or TVK_SRT=OFF): "
                 "srt:// destinations are refused")
else()
  message(STATUS "SRT for srt:// destinations: libsrt")
endif()
