# One ordinal table per module serves both architectures. On x86 an exported
# stdcall function's name carries its argument bytes (Name@N), and the .def
# files say so; x64 has no such decoration. For an x64 build,
# pagorin_def_for_arch makes the same table without the @N suffixes (the
# ordinals, " @N", stay) in the build folder; for x86 it gives the file as it
# is.
#
#   pagorin_def_for_arch(<variable> <.def file>)
function(pagorin_def_for_arch variable def_file)
  get_filename_component(def_file ${def_file} ABSOLUTE)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(${variable} ${def_file} PARENT_SCOPE)
    return()
  endif()
  get_filename_component(name ${def_file} NAME)
  file(READ ${def_file} table)
  string(REGEX REPLACE "([A-Za-z0-9_])@[0-9]+" "\\1" table "${table}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/x64-def/${name})
  file(GENERATE OUTPUT ${output} CONTENT "${table}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def_file})
  set(${variable} ${output} PARENT_SCOPE)
endfunction()
