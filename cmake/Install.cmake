# What `cmake --install` puts in place: the headers (tavik.h for C++, tavik_c.h
# for C), the library (on Linux libtavik.so -> libtavik.so.ABI -> the
# release), tvkcast, a CMake package (find_package(tavik) -> tavik::tavik, for
# C and C++ projects alike) and tavik.pc. Paths are
# relative to the prefix so the tree can be moved or zipped.
include(CMakePackageConfigHelpers)

set(TVK_INSTALL_CMAKEDIR lib/cmake/tavik)

install(TARGETS tavik EXPORT tavikTargets
  RUNTIME DESTINATION bin
  LIBRARY DESTINATION lib
  ARCHIVE DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/include/tavik.h ${PROJECT_SOURCE_DIR}/include/tavik_c.h
        DESTINATION include)
if(WIN32)
  # The import library for hosts built with the Microsoft toolchain.
  install(FILES $<TARGET_LINKER_FILE_DIR:tavik>/tavik.lib DESTINATION lib)
endif()
if(TARGET tvkcast)
  install(TARGETS tvkcast RUNTIME DESTINATION bin)
endif()

install(EXPORT tavikTargets NAMESPACE tavik:: DESTINATION ${TVK_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TavikConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/tavikConfig.cmake
  INSTALL_DESTINATION ${TVK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/tavikConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/tavikConfig.cmake
              ${CMAKE_BINARY_DIR}/package/tavikConfigVersion.cmake
  DESTINATION ${TVK_INSTALL_CMAKEDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/tavik.pc.in ${CMAKE_BINARY_DIR}/package/tavik.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/tavik.pc DESTINATION lib/pkgconfig)

# A zip of the installed tree (on Windows: tavik.dll, its import libraries,
# both headers and tvkcast.exe): `cmake --build <dir> --target tavik_zip`.
if(WIN32)
  set(TVK_ZIP_NAME tavik-${PROJECT_VERSION}-win64.zip)
else()
  set(TVK_ZIP_NAME tavik-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}.zip)
endif()
set(TVK_ZIP_STAGE ${CMAKE_BINARY_DIR}/package/stage)
set(TVK_ZIP_DEPENDS tavik)
if(TARGET tvkcast)
  list(APPEND TVK_ZIP_DEPENDS tvkcast)
endif()
add_custom_target(tavik_zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TVK_ZIP_STAGE} ${CMAKE_BINARY_DIR}/${TVK_ZIP_NAME}
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${TVK_ZIP_STAGE}
  COMMAND ${CMAKE_COMMAND} -E chdir ${TVK_ZIP_STAGE}
          ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${TVK_ZIP_NAME} --format=zip .
  DEPENDS ${TVK_ZIP_DEPENDS}
  COMMENT "Packing ${TVK_ZIP_NAME}"
  VERBATIM)

# The installed package as a consumer sees it: an out-of-tree host built with
# find_package and with pkg-config, then run. Not with sanitizers (the host is
# built without them) and not when cross-building.
if(TVK_BUILD_TESTS AND NOT WIN32 AND NOT TVK_SANITIZE)
  add_test(NAME Package.InstalledLibraryBuildsAndRunsAHost
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/run.sh ${CMAKE_BINARY_DIR}
            ${PROJECT_SOURCE_DIR}/tests/package)
  set_tests_properties(Package.InstalledLibraryBuildsAndRunsAHost PROPERTIES TIMEOUT 300)
  # examples/ built against the installed package and run against real peers;
  # the Python package pip-installed and its tests run.
  add_test(NAME Package.ExamplesPublishToRealPeers
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/examples.sh linux ${CMAKE_BINARY_DIR}
            ${PROJECT_SOURCE_DIR})
  add_test(NAME Package.PythonPackageTests
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/python.sh ${CMAKE_BINARY_DIR}
            ${PROJECT_SOURCE_DIR})
  set_tests_properties(Package.ExamplesPublishToRealPeers Package.PythonPackageTests
    PROPERTIES TIMEOUT 300)
endif()
# The C example built with mingw against the installed DLL, publishing under wine.
if(TVK_BUILD_TESTS AND WIN32)
  add_test(NAME Package.CExamplePublishesUnderWine
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/package/examples.sh windows ${CMAKE_BINARY_DIR}
            ${PROJECT_SOURCE_DIR})
  set_tests_properties(Package.CExamplePublishesUnderWine PROPERTIES TIMEOUT 300)
endif()
