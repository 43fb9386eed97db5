# The kit in one archive, build/pagorin-<version>-kit.zip: everything in
# <build>/kit (the header, the import libraries, the DLLs, the worker, the
# scan command, the examples, the guide, the licence, the changelog, the
# notices and the symbols of both architectures), made once both
# architectures' builds have assembled their parts.
#
#   cmake --build build --target kit-zip
set(PAGORIN_KIT_ZIP ${CMAKE_BINARY_DIR}/pagorin-${PROJECT_VERSION}-kit.zip)
set(kit_zip_entries LICENSE CHANGELOG.md include docs examples notices x86)
if(TARGET x64)
  list(APPEND kit_zip_entries x64)
endif()
add_custom_target(kit-zip ALL
  COMMAND ${CMAKE_COMMAND} -E rm -f ${PAGORIN_KIT_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${PAGORIN_KIT_ZIP} --format=zip -- ${kit_zip_entries}
  WORKING_DIRECTORY ${PAGORIN_OUTPUT_ROOT}/kit
  COMMENT "Zipping the kit into pagorin-${PROJECT_VERSION}-kit.zip")
add_dependencies(kit-zip kit)
if(TARGET x64)
  add_dependencies(kit-zip x64)
endif()
