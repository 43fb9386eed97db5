# What every binary of the kit carries: a Windows version resource made from
# the project version (compiled by the mingw windres, CMake's RC language),
# and a link map in <build>/maps, from which kit/third_party.py learns the
# libraries actually linked into it.
#
#   pagorin_kit_binary(<target> <file name> <description>)
set(PAGORIN_COPYRIGHT "Copyright (c) 2026 The Pagorin authors")
set(PAGORIN_MAP_DIR ${CMAKE_BINARY_DIR}/maps)
file(MAKE_DIRECTORY ${PAGORIN_MAP_DIR})

function(pagorin_kit_binary target file_name description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(PAGORIN_FILE_TYPE VFT_DLL)
  else()
    set(PAGORIN_FILE_TYPE VFT_APP)
  endif()
  set(PAGORIN_FILE_NAME ${file_name})
  get_filename_component(PAGORIN_INTERNAL_NAME ${file_name} NAME_WE)
  set(PAGORIN_DESCRIPTION "${description}")
  set(PAGORIN_COMPANY "The ${PROJECT_NAME} authors")
  set(PAGORIN_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(rc ${CMAKE_BINARY_DIR}/version-resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  target_link_options(${target} PRIVATE -Wl,-Map=${PAGORIN_MAP_DIR}/${file_name}.map)
endfunction()
