# Puts one binary into the kit stripped, its debug information in a separate
# file that the stripped binary names by debug link (name and CRC), so that a
# debugger or addr2line given the symbols file resolves its addresses.
#
#   cmake -DOBJCOPY=... -DSTRIP=... -DINPUT=<built binary> -DOUTPUT=<kit binary>
#         -DSYMBOLS=<kit symbols file> -P strip.cmake
get_filename_component(output_dir ${OUTPUT} DIRECTORY)
get_filename_component(symbols_dir ${SYMBOLS} DIRECTORY)
file(MAKE_DIRECTORY ${output_dir} ${symbols_dir})
execute_process(COMMAND ${OBJCOPY} --only-keep-debug ${INPUT} ${SYMBOLS} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${STRIP} --strip-all -o ${OUTPUT} ${INPUT} COMMAND_ERROR_IS_FATAL ANY)
# The link holds the symbols file's name alone; objcopy reads the file for
# its CRC from where it lies.
execute_process(COMMAND ${OBJCOPY} --add-gnu-debuglink=${SYMBOLS} ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
