# Runs a link as the build gives it, after writing its command line to RECORD as a CMake
# list, so that what the link read can be told afterwards whichever compiler driver ran it:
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
file(WRITE ${RECORD} "${command}")
execute_process(COMMAND ${command} RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the link failed (${code})")
endif()
