# The shipped Windows binaries are stripped. Their CodeView goes into NAME.pdb beside them, for
# Windows debuggers, and names that file without the build machine's folder; their DWARF goes
# into NAME.debug, found again through the debug link, for gdb and addr2line.
if(WIN32)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-gcodeview> $<$<COMPILE_LANGUAGE:C,CXX>:-gdwarf>)
endif()

function(tavrin_split_debug_info target)
  if(NOT WIN32)
    return()
  endif()
  target_link_options(${target} PRIVATE
    -Wl,--pdb=$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb
    -Wl,-Xlink=-pdbaltpath:%_PDB%)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
            $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all
            --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Moving the debug information of ${target} into its own files"
    VERBATIM)
endfunction()
