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
  set(TVK_JSONCPP_SOURCE_DIR "" CACHE PATH
      "Unpacked JsonCpp sources for the Windows build; empty fetches Debian's source package")
  set(tvk_jsoncpp_dir ${TVK_JSONCPP_SOURCE_DIR})
  if(NOT tvk_jsoncpp_dir)
    set(tvk_jsoncpp_dir ${CMAKE_BINARY_DIR}/_deps/jsoncpp-src)
    if(NOT EXISTS ${tvk_jsoncpp_dir}/CMakeLists.txt)
      message(STATUS "Fetching Debian's jsoncpp source package")
      execute_process(
        COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/fetch-debian-source.sh libjsoncpp-dev ${tvk_jsoncpp_dir}
        RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "Could not fetch Debian's jsoncpp source package (apt-get source)")
      endif()
    endif()
  endif()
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
