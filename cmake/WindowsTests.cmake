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

# The end-to-end call: the stand-in board (a Windows program too) starts kovari.exe under
# Wine in a tmux pane, and a telnet caller on this side walks the door.
add_executable(kovari_board ${CMAKE_SOURCE_DIR}/tests/e2e/windows/board.c)
target_link_libraries(kovari_board PRIVATE ws2_32)
if(TARGET kovari AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 wine_run)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 1 wine_prefix)
  file(GLOB windows_e2e CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/windows/test_*.py)
  foreach(t ${windows_e2e})
    get_filename_component(name ${t} NAME_WE)
    add_test(NAME e2e_windows_${name} COMMAND /usr/bin/python3 ${t})
    set_tests_properties(e2e_windows_${name} PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE ENVIRONMENT
      "KOVARI_WIN_BIN=$<TARGET_FILE:kovari>;KOVARI_WIN_BOARD=$<TARGET_FILE:kovari_board>;KOVARI_WINE_RUN=${wine_run};KOVARI_WINE_PREFIX=${wine_prefix}")
  endforeach()
endif()
