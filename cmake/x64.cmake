# The x64 build, made by the x86 build: the same sources configured with the
# x86_64 toolchain in <build>/x64, built whenever this build is built, its
# programs and DLLs in <build>/bin/x64, its kit in <build>/kit/x64, its Wine
# prefix (win64) in <build>/x64/wineprefix and its wine-run in <build>/x64.
# Its tests (named x64.*) are part of this build's CTest run.
#
#   cmake --build build                    both architectures
#   cmake --build build/x64 --target T     one target of the x64 build
#   ctest --test-dir build -R '^x64\.'     the x64 tests alone
set(PAGORIN_X64_CROSS_PREFIX ${CMAKE_BINARY_DIR}/codecs/prefix-x64 CACHE PATH
    "Install prefix of the codec libraries cross-built for x64 (setup/build-codecs.sh ... x64)")
set(PAGORIN_X64_DIR ${CMAKE_BINARY_DIR}/x64)

include(ExternalProject)
ExternalProject_Add(x64
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${PAGORIN_X64_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/x64-steps
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-x86_64-mingw.cmake
    -DPAGORIN_CROSS_PREFIX=${PAGORIN_X64_CROSS_PREFIX}
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DPAGORIN_OUTPUT_ROOT=${CMAKE_BINARY_DIR}
    -DPAGORIN_BUILD_TESTS=${PAGORIN_BUILD_TESTS}
    -DPAGORIN_ARCH_NEUTRAL_TESTS=OFF
  # Its own Ninja decides what is out of date, every time.
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${PAGORIN_X64_DIR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  # The x64 tests reach the 32-bit sources with the kit's x86 worker and the
  # x86 virtual scanner (worker/CMakeLists.txt, tests/bridge).
  DEPENDS kit virtual_scanner
  STEP_TARGETS configure
  USES_TERMINAL_CONFIGURE ON
  USES_TERMINAL_BUILD ON)

if(PAGORIN_BUILD_TESTS)
  # CTest reads the x64 build's tests from here on, once it is configured.
  file(WRITE ${CMAKE_BINARY_DIR}/x64_tests.cmake
       "if(EXISTS \"${PAGORIN_X64_DIR}/CTestTestfile.cmake\")\n"
       "  subdirs(\"${PAGORIN_X64_DIR}\")\n"
       "endif()\n")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
               ${CMAKE_BINARY_DIR}/x64_tests.cmake)
endif()
