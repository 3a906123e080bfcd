# The Windows build's tests (from tests/CMakeLists.txt): GoogleTest built for Windows from
# the source Debian's libgtest-dev ships, every program run under Wine (the toolchain's
# CMAKE_CROSSCOMPILING_EMULATOR), and the end-to-end call through a stand-in board.
set(KOVARI_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source (libgtest-dev)")
if(NOT EXISTS ${KOVARI_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest source in ${KOVARI_GTEST_SOURCE}: tools/setup windows installs it")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KOVARI_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# Its own CMake names the libraries GTest::gtest and so on, as find_package does.
foreach(lib gtest gtest_main gmock gmock_main)
  target_compile_options(${lib} PRIVATE -w)
endforeach()
