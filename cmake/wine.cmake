# The build folder owns a 32-bit Wine prefix, made once and headless (the null
# graphics driver), in which every test program runs. Nothing here touches
# ~/.wine or needs a display.
find_program(PAGORIN_WINE wine REQUIRED)
find_program(PAGORIN_WINESERVER wineserver REQUIRED)

set(PAGORIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(PAGORIN_WINDOWS_DIR ${PAGORIN_WINEPREFIX}/drive_c/windows)
set(PAGORIN_WINEPREFIX_STAMP ${PAGORIN_WINEPREFIX}/.pagorin-ready)

# wine-run: runs a Windows program in the build's prefix. Tests reach the
# project's Source Manager double by default (twain_32=n); Wine's own is
# reached with PAGORIN_TWAIN=b.
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

add_custom_command(
  OUTPUT ${PAGORIN_WINEPREFIX_STAMP}
  COMMAND ${PROJECT_SOURCE_DIR}/setup/make-wineprefix.sh ${PAGORIN_WINEPREFIX}
  DEPENDS ${PROJECT_SOURCE_DIR}/setup/make-wineprefix.sh
  COMMENT "Making the headless Wine prefix"
  VERBATIM)
add_custom_target(wineprefix ALL DEPENDS ${PAGORIN_WINEPREFIX_STAMP})

# Adds the GoogleTest cases of a test program to CTest, one CTest test each,
# found when the tests run. Every Wine test shares the wineserver fixture,
# which keeps one wineserver up during the run and ends it afterwards.
function(pagorin_add_wine_gtest target)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES FIXTURES_REQUIRED wineserver TIMEOUT 120 ${ARGN})
endfunction()

function(pagorin_add_wine_fixture)
  # The server and the prefix's own processes (services, the desktop) outlive
  # this step and would keep its output open: they start here with their
  # output sent nowhere, so CTest waits for none of them.
  add_test(NAME wineserver_start
           COMMAND sh -c "'${PAGORIN_WINESERVER}' -p </dev/null >/dev/null 2>&1; '${CMAKE_BINARY_DIR}/wine-run' wineboot </dev/null >/dev/null 2>&1")
  add_test(NAME wineserver_stop COMMAND ${PAGORIN_WINESERVER} -k)
  set_tests_properties(wineserver_start PROPERTIES FIXTURES_SETUP wineserver
                       ENVIRONMENT "WINEPREFIX=${PAGORIN_WINEPREFIX}")
  set_tests_properties(wineserver_stop PROPERTIES FIXTURES_CLEANUP wineserver
                       ENVIRONMENT "WINEPREFIX=${PAGORIN_WINEPREFIX}")
endfunction()
