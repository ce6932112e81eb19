# tvk_debian_source(VAR NAME PACKAGE WHAT [MARKER]) sets VAR to the unpacked
# sources of Debian's source package behind PACKAGE (a binary package name is
# fine): TVK_<NAME>_SOURCE_DIR when the cache names a folder, else fetched once
# into the build tree (see fetch-debian-source.sh) and reused later; MARKER is
# the file that shows an earlier fetch (CMakeLists.txt by default).
function(tvk_debian_source var name package what)
  set(marker CMakeLists.txt)
  if(ARGC GREATER 4)
    set(marker ${ARGV4})
  endif()
  string(TOUPPER ${name} upper)
  set(TVK_${upper}_SOURCE_DIR "" CACHE PATH
      "Unpacked ${what} sources for the Windows build; empty fetches Debian's source package")
  set(dir ${TVK_${upper}_SOURCE_DIR})
  if(NOT dir)
    set(dir ${CMAKE_BINARY_DIR}/_deps/${name}-src)
    if(NOT EXISTS ${dir}/${marker})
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

# OpenSSL 3 carries rtmps:// (and libsrt's encryption: one crypto library per
# binary). ${TVK_TLS_IMPL} names the implementation folder under src/tls
# (openssl, or none when the library is missing) and ${TVK_TLS_LIBS} what to
# link.
set(TVK_TLS_IMPL none)
set(TVK_TLS_LIBS "")
if(NOT WIN32)
  # Debian's libssl-dev (3.0).
  find_package(OpenSSL 3.0)
  if(OPENSSL_FOUND)
    add_library(tvk_openssl INTERFACE)
    target_link_libraries(tvk_openssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)
    set(TVK_TLS_IMPL openssl)
    set(TVK_TLS_LIBS tvk_openssl)
  endif()
else()
  # Static libraries built with mingw from Debian's own openssl source package
  # (fetched once into the build tree like JsonCpp) and installed under
  # TVK_OPENSSL_PREFIX: a folder outside the build tree keeps one build for
  # later trees; a folder that holds a build made with the same options is
  # taken as it is.
  set(TVK_OPENSSL_PREFIX "" CACHE PATH
      "Static mingw OpenSSL for the Windows build, built there when missing; empty: inside the build tree")
  set(tvk_openssl_prefix ${TVK_OPENSSL_PREFIX})
  if(NOT tvk_openssl_prefix)
    set(tvk_openssl_prefix ${CMAKE_BINARY_DIR}/_deps/openssl-install)
  endif()
  # Only libcrypto and libssl, without what the DLL never calls (engines,
  # loadable modules, the legacy algorithms, DTLS, SRP, compression) and
  # without reading a configuration file of the host's machine.
  string(REGEX REPLACE "gcc(-posix|-win32)?$" "" tvk_cross_prefix ${CMAKE_C_COMPILER})
  set(tvk_openssl_options mingw64 no-shared no-tests no-module no-engine no-legacy
      no-autoload-config no-comp no-srp no-dtls --cross-compile-prefix=${tvk_cross_prefix})
  set(tvk_openssl_stamp ${tvk_openssl_prefix}/tavik-openssl.txt)
  set(tvk_openssl_built "")
  if(EXISTS ${tvk_openssl_stamp})
    file(READ ${tvk_openssl_stamp} tvk_openssl_built)
  endif()
  if(NOT tvk_openssl_built STREQUAL "${tvk_openssl_options}" OR
     NOT EXISTS ${tvk_openssl_prefix}/lib/libssl.a)
    tvk_debian_source(tvk_openssl_dir openssl libssl-dev "OpenSSL" Configure)
    set(tvk_openssl_build ${CMAKE_BINARY_DIR}/_deps/openssl-build)
    file(REMOVE_RECURSE ${tvk_openssl_build})
    file(MAKE_DIRECTORY ${tvk_openssl_build})
    cmake_host_system_information(RESULT tvk_jobs QUERY NUMBER_OF_LOGICAL_CORES)
    message(STATUS "Building OpenSSL with mingw into ${tvk_openssl_prefix} (several minutes)")
    foreach(step "perl;${tvk_openssl_dir}/Configure;${tvk_openssl_options};--prefix=${tvk_openssl_prefix};--libdir=lib"
                 "make;-j${tvk_jobs};build_libs" "make;install_dev")
      list(GET step 0 tool)
      execute_process(COMMAND ${step} WORKING_DIRECTORY ${tvk_openssl_build}
                      OUTPUT_FILE ${tvk_openssl_build}/${tool}.log
                      ERROR_FILE ${tvk_openssl_build}/${tool}.log RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "OpenSSL's build failed (${step}): see ${tvk_openssl_build}/${tool}.log")
      endif()
    endforeach()
    file(WRITE ${tvk_openssl_stamp} "${tvk_openssl_options}")
  endif()
  add_library(tvk_openssl INTERFACE)
  target_include_directories(tvk_openssl INTERFACE ${tvk_openssl_prefix}/include)
  # libcrypto reads the Windows store and the system's random source.
  target_link_libraries(tvk_openssl INTERFACE ${tvk_openssl_prefix}/lib/libssl.a
                        ${tvk_openssl_prefix}/lib/libcrypto.a ws2_32 crypt32)
  set(TVK_TLS_IMPL openssl)
  set(TVK_TLS_LIBS tvk_openssl)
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
  # Built with mingw from Debian's own srt source package over the OpenSSL
  # built above, so the DLL carries one crypto library; only the static
  # library (no applications, tests or logging), the same way as JsonCpp.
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
    set(USE_ENCLIB openssl-evp)
    set(USE_OPENSSL_PC OFF)
    set(OPENSSL_USE_STATIC_LIBS ON)
    # Found where they are, not searched for under the mingw root.
    set(OPENSSL_INCLUDE_DIR ${tvk_openssl_prefix}/include CACHE PATH "" FORCE)
    set(LIB_EAY ${tvk_openssl_prefix}/lib/libcrypto.a CACHE FILEPATH "" FORCE)
    set(SSL_EAY ${tvk_openssl_prefix}/lib/libssl.a CACHE FILEPATH "" FORCE)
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
  target_link_libraries(tvk_libsrt INTERFACE srt_static tvk_openssl ws2_32)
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
