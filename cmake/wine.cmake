# The build folder owns a headless Wine prefix (the null graphics driver), made
# once, in which every test program runs: 32-bit (win32) for the x86 build,
# 64-bit (win64) for the x64 build. Nothing here touches ~/.wine or needs a
# display.
find_program(PAGORIN_WINE wine REQUIRED)
find_program(PAGORIN_WINESERVER wineserver REQUIRED)

# Every test runs this build's programs under Wine, so Wine's loader for this
# build's architecture must run here. Some machines cannot execute 32-bit
# programs at all (a kernel without IA-32 emulation): there the set-up
# (setup/x86-emulator.sh) runs them through a user-mode emulator first. The
# probe asks the loader itself, since the `wine` wrapper falls back to the
# 64-bit loader when the 32-bit one cannot start. The x64 build runs its programs
# with the 64-bit loader directly, which is told its own name (WINELOADER) so
# that the processes Wine starts on the side use it too.
if(PAGORIN_ARCH STREQUAL "x64")
  set(PAGORIN_WINEARCH win64)
  find_program(PAGORIN_WINE_LOADER NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
  if(NOT PAGORIN_WINE_LOADER)
    set(PAGORIN_WINE_LOADER ${PAGORIN_WINE})
  endif()
  set(PAGORIN_WINE_PROGRAM ${PAGORIN_WINE_LOADER})
  set(PAGORIN_WINE_RUN_ENVIRONMENT "export WINELOADER='${PAGORIN_WINE_LOADER}'")
  # Wine's 64-bit Source Manager loads its data sources from twain_64.
  set(PAGORIN_TWAIN_SOURCES_FOLDER twain_64)
else()
  set(PAGORIN_WINEARCH win32)
  find_program(PAGORIN_WINE_LOADER NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
  if(NOT PAGORIN_WINE_LOADER)
    set(PAGORIN_WINE_LOADER ${PAGORIN_WINE})
  endif()
  set(PAGORIN_WINE_PROGRAM ${PAGORIN_WINE})
  set(PAGORIN_WINE_RUN_ENVIRONMENT "")
  set(PAGORIN_TWAIN_SOURCES_FOLDER twain_32)
endif()
execute_process(COMMAND ${PAGORIN_WINE_LOADER} --version RESULT_VARIABLE wine_probe_result
                OUTPUT_QUIET ERROR_QUIET)
if(NOT wine_probe_result EQUAL 0)
  message(FATAL_ERROR "This machine cannot run ${PAGORIN_WINE_LOADER} (${wine_probe_result}): "
                      "run setup/run.sh (or setup/x86-emulator.sh ensure, as root), which makes "
                      "32-bit programs run here.")
endif()

# The x64 build's win64 prefix also runs 32-bit programs (the x86 build's, in
# <output root>/bin/x86) where this machine can execute them: tests that need
# both architectures in one prefix check PAGORIN_WINE_RUNS_X86_TOO.
set(PAGORIN_WINE_RUNS_X86_TOO OFF)
if(PAGORIN_ARCH STREQUAL "x64" AND EXISTS /usr/lib/wine/wine)
  execute_process(COMMAND /usr/lib/wine/wine --version RESULT_VARIABLE wine32_probe_result
                  OUTPUT_QUIET ERROR_QUIET)
  if(wine32_probe_result EQUAL 0)
    set(PAGORIN_WINE_RUNS_X86_TOO ON)
  endif()
endif()

set(PAGORIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(PAGORIN_WINDOWS_DIR ${PAGORIN_WINEPREFIX}/drive_c/windows)
set(PAGORIN_WINEPREFIX_STAMP ${PAGORIN_WINEPREFIX}/.pagorin-ready)

# wine-run: runs a Windows program of this build's architecture in the
# build's prefix. Tests reach the project's Source Manager double by default
# (twain_32=n); Wine's own is reached with PAGORIN_TWAIN=b. The starts that
# Wine itself failed and that it tried again are listed in wine-restarts.log
# at the top of the build folder.
set(PAGORIN_WINE_RESTART_LOG ${PAGORIN_OUTPUT_ROOT}/wine-restarts.log)
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

add_custom_command(
  OUTPUT ${PAGORIN_WINEPREFIX_STAMP}
  COMMAND ${PROJECT_SOURCE_DIR}/setup/make-wineprefix.sh ${PAGORIN_WINEPREFIX} ${PAGORIN_WINEARCH}
  DEPENDS ${PROJECT_SOURCE_DIR}/setup/make-wineprefix.sh
  COMMENT "Making the headless ${PAGORIN_WINEARCH} Wine prefix"
  VERBATIM)
add_custom_target(wineprefix ALL DEPENDS ${PAGORIN_WINEPREFIX_STAMP})

# Adds the GoogleTest cases of a test program to CTest, one CTest test each,
# found when the tests run. Every Wine test shares the wineserver fixture,
# which keeps one wineserver up during the run and ends it afterwards.
# Test and fixture names carry PAGORIN_TEST_PREFIX ("x64." in the x64 build),
# so both architectures' tests share one CTest run. The list of a program's
# tests is the CTest variable <arch>_<target>_TESTS (x86_scanner_tests_TESTS):
# both builds' test files are read in one CTest scope, where a name without
# the architecture would carry one build's list into the other's.
# TEST_FILTER <gtest filter> registers only the cases it selects.
function(pagorin_add_wine_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_FILTER" "")
  set(filter "")
  if(arg_TEST_FILTER)
    set(filter TEST_FILTER ${arg_TEST_FILTER})
  endif()
  gtest_discover_tests(${target} ${filter}
    TEST_PREFIX "${PAGORIN_TEST_PREFIX}"
    TEST_LIST ${PAGORIN_ARCH}_${target}_TESTS
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES FIXTURES_REQUIRED ${PAGORIN_TEST_PREFIX}wineserver TIMEOUT 120 ${arg_UNPARSED_ARGUMENTS})
endfunction()

function(pagorin_add_wine_fixture)
  # The server and the prefix's own processes (services, the desktop) outlive
  # this step and would keep its output open: they start here with their
  # output sent nowhere, so CTest waits for none of them. The desktop keeper
  # (tests/support/desktop_keeper.cpp) starts Wine's desktop process and keeps
  # it for the whole run, so that no test starts it with the test's own
  # output; the step waits until the desktop is up. A server already running
  # (one that a test program's listing started) is kept.
  # One server per prefix: each architecture's build has its own.
  set(start ${PAGORIN_TEST_PREFIX}wineserver_start)
  set(stop ${PAGORIN_TEST_PREFIX}wineserver_stop)
  set(ready ${CMAKE_BINARY_DIR}/desktop-keeper.ready)
  add_test(NAME ${start}
           COMMAND sh -c "'${PAGORIN_WINESERVER}' -p </dev/null >/dev/null 2>&1
             '${CMAKE_BINARY_DIR}/wine-run' wineboot </dev/null >/dev/null 2>&1
             rm -f '${ready}' || exit 1
             '${CMAKE_BINARY_DIR}/wine-run' '$<TARGET_FILE:desktop-keeper>' 'Z:${ready}' </dev/null >/dev/null 2>&1 &
             for tenth in $(seq 600); do [ -f '${ready}' ] && exit 0; sleep 0.1; done
             echo 'The desktop keeper did not make its window within a minute'; exit 1")
  # Ends the server, or finds it ended already: a server that a listing
  # started without -p ends by itself a few seconds after its last process.
  add_test(NAME ${stop} COMMAND sh -c "'${PAGORIN_WINESERVER}' -k 2>/dev/null
             '${PAGORIN_WINESERVER}' -w")
  set_tests_properties(${start} PROPERTIES FIXTURES_SETUP ${PAGORIN_TEST_PREFIX}wineserver
                       ENVIRONMENT "WINEPREFIX=${PAGORIN_WINEPREFIX}" TIMEOUT 90)
  set_tests_properties(${stop} PROPERTIES FIXTURES_CLEANUP ${PAGORIN_TEST_PREFIX}wineserver
                       ENVIRONMENT "WINEPREFIX=${PAGORIN_WINEPREFIX}")
endfunction()
