# The Windows host and program (WIN32: the preset `windows`, cmake/x86_64-w64-mingw32.cmake).
# The PC and the door are the same libraries as on POSIX; the host is src/host/win with the
# parts of src/host that know no POSIX.

# libtelnet, from Debian's source of it (tools/setup windows fetches it): Debian builds it
# for Linux only.
set(KOVARI_LIBTELNET_SOURCE ${CMAKE_SOURCE_DIR}/build/deps/libtelnet CACHE PATH
  "libtelnet's source folder, as tools/setup windows fetches it")
if(NOT EXISTS ${KOVARI_LIBTELNET_SOURCE}/libtelnet.c)
  message(FATAL_ERROR "No libtelnet source in ${KOVARI_LIBTELNET_SOURCE}: tools/setup windows fetches it")
endif()
# mingw's stdlib.h makes `environ` a macro, and libtelnet names a member so.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/libtelnet-win.c
  CONTENT "#include <stdlib.h>\n#undef environ\n#include \"libtelnet.c\"\n")
# The run-times inside every program, so that Wine and Windows need no DLL beside it.
add_link_options(-static)

add_library(kovari_libtelnet STATIC ${CMAKE_BINARY_DIR}/libtelnet-win.c)
target_include_directories(kovari_libtelnet SYSTEM PUBLIC ${KOVARI_LIBTELNET_SOURCE})
target_compile_options(kovari_libtelnet PRIVATE -w)

# DOS's files on Windows, apart as on POSIX: the tests' machines use them alone.
set(KOVARI_HOSTFILES_SOURCES ${CMAKE_SOURCE_DIR}/src/host/win/WinFiles.cpp)
add_library(kovari_hostfiles STATIC ${KOVARI_HOSTFILES_SOURCES})
target_include_directories(kovari_hostfiles PUBLIC ${CMAKE_BINARY_DIR}/include/host)
target_link_libraries(kovari_hostfiles PUBLIC kovari_pc)

# The host: the portable parts of src/host that stand in the tree, and src/host/win.
set(KOVARI_HOST_PORTABLE
  line/LineFold.cpp line/LineUtf8.cpp line/Telnet.cpp line/LineParse.cpp line/LineQueue.cpp
  line/PortWiring.cpp system/Cp437.cpp system/LogLine.cpp system/CallFacts.cpp
  terminal/Keys.cpp)
set(KOVARI_HOST_SOURCES)
foreach(f ${KOVARI_HOST_PORTABLE})
  if(EXISTS ${CMAKE_SOURCE_DIR}/src/host/${f})
    list(APPEND KOVARI_HOST_SOURCES ${CMAKE_SOURCE_DIR}/src/host/${f})
  endif()
endforeach()
file(GLOB KOVARI_HOST_WIN_SOURCES CONFIGURE_DEPENDS src/host/win/*.cpp)
list(REMOVE_ITEM KOVARI_HOST_WIN_SOURCES ${KOVARI_HOSTFILES_SOURCES})
add_library(kovari_host STATIC ${KOVARI_HOST_SOURCES} ${KOVARI_HOST_WIN_SOURCES})
target_include_directories(kovari_host PUBLIC ${CMAKE_BINARY_DIR}/include/host)
target_link_libraries(kovari_host PUBLIC kovari_pc kovari_hostfiles kovari_libtelnet ws2_32)

# The program: its start on Windows, with the portable parts of POSIX's (the command line,
# the wiring checks, --check-screens, --check) where they stand.
file(GLOB KOVARI_START_WIN_SOURCES CONFIGURE_DEPENDS src/start/win/*.cpp)
if(KOVARI_START_WIN_SOURCES)
  set(KOVARI_START_PORTABLE)
  foreach(f CommandLine.cpp Wiring.cpp CheckScreens.cpp CallCheck.cpp)
    if(EXISTS ${CMAKE_SOURCE_DIR}/src/start/${f})
      list(APPEND KOVARI_START_PORTABLE ${CMAKE_SOURCE_DIR}/src/start/${f})
    endif()
  endforeach()
  add_executable(kovari ${KOVARI_START_PORTABLE} ${KOVARI_START_WIN_SOURCES})
  target_include_directories(kovari PRIVATE ${CMAKE_BINARY_DIR}/include/start)
  target_link_libraries(kovari PRIVATE kovari_door kovari_host)
  # One kovari.exe a sysop copies anywhere: the C and C++ run-times and the threads library
  # inside it, and nothing beside it but Windows' own DLLs (tools/package checks).
  target_link_options(kovari PRIVATE -static -Wl,--gc-sections)
endif()

# The tests' Wine prefix, made once here: programs started on a prefix still being made
# wait for each other, and gtest_discover_tests starts several at once.
if(KOVARI_TESTS AND CMAKE_CROSSCOMPILING_EMULATOR AND NOT EXISTS ${CMAKE_BINARY_DIR}/wine/system.reg)
  message(STATUS "Making the Wine prefix for the tests in ${CMAKE_BINARY_DIR}/wine")
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
    OUTPUT_QUIET ERROR_QUIET)
  if(NOT EXISTS ${CMAKE_BINARY_DIR}/wine/system.reg)
    message(FATAL_ERROR "Wine could not make its prefix in ${CMAKE_BINARY_DIR}/wine")
  endif()
endif()
