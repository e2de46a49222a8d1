# Runs a link as the build gives it, after writing to RECORD its working folder on the first
# line and its command line as a CMake list on the second, so that what the link read can be
# told afterwards whichever compiler driver ran it:
#   cmake -DRECORD=FILE -P TavrinRecordLink.cmake -- COMMAND...
cmake_minimum_required(VERSION 3.25)
set(command)
set(started FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE ${last})
  if(started)
    list(APPEND command "${CMAKE_ARGV${index}}")
  elseif(CMAKE_ARGV${index} STREQUAL "--")
    set(started TRUE)
  endif()
endforeach()
# In script mode the current binary folder is the folder the link runs in.
file(WRITE ${RECORD} "${CMAKE_CURRENT_BINARY_DIR}\n${command}")
execute_process(COMMAND ${command} RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the link failed (${code})")
endif()
