# Writes THIRD-PARTY-NOTICES.txt for the library from what its link read, run after each link:
#   cmake -DRECORD=... -DOUTPUT=... -DBUILD_DIR=... -DPRODUCT=... -DEXPAT_SOURCE=... -DEXPAT_VERSION=...
#         -P TavrinNotices.cmake
# RECORD holds the link's command line (TavrinRecordLink.cmake); the compiler driver tells
# the files the linker read (TavrinLinkInputs.cmake). Every archive and object file among
# them from outside this build is a piece of a component that ships inside the library
# (shared libraries stay outside it); each component is told with its files, its version as
# built and its licence text from this machine (Debian's copyright file of the package that
# holds the files). Archives that this build made itself are ours, except Expat's, built from
# the sources in EXPAT_SOURCE.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/TavrinLinkInputs.cmake)

file(STRINGS ${RECORD} record)
list(GET record 0 directory)
list(SUBLIST record 1 -1 command)
tavrin_link_inputs(inputs "${command}" ${directory})

set(system_files)
set(expat_files)
foreach(real IN LISTS inputs)
  if(NOT real MATCHES "\\.(a|o)$")
    continue()
  endif()
  get_filename_component(name ${real} NAME)
  if(real MATCHES "^${BUILD_DIR}/")
    if(name MATCHES "^libexpat.*\\.a$")
      list(APPEND expat_files ${name})
    endif()
  else()
    list(APPEND system_files ${real})
  endif()
endforeach()
list(REMOVE_DUPLICATES system_files)
list(REMOVE_DUPLICATES expat_files)

# The Debian package of each system file, asked in one call.
set(packages)
if(system_files)
  execute_process(COMMAND dpkg-query -S ${system_files}
    RESULT_VARIABLE code OUTPUT_VARIABLE owners ERROR_VARIABLE errors)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "no package holds some files linked into ${PRODUCT}; their notices "
                        "cannot be told:\n${errors}")
  endif()
  string(REPLACE "\n" ";" owners "${owners}")
  foreach(line IN LISTS owners)
    # "package[:architecture][, other packages]: path"
    if(line MATCHES "^([^:,]+)(:[^:, ]+)?(, [^:]+)?: (.+)$")
      set(package ${CMAKE_MATCH_1})
      set(file ${CMAKE_MATCH_4})
      list(APPEND packages ${package})
      get_filename_component(name ${file} NAME)
      list(APPEND files_of_${package} ${name})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES packages)
endif()

# Components: packages that share one licence file are one component, named after their
# source package.
set(components)
foreach(package IN LISTS packages)
  execute_process(COMMAND dpkg-query -W "--showformat=\${Version}\t\${source:Package}" ${package}
    OUTPUT_VARIABLE query RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "dpkg-query knows no package ${package}")
  endif()
  string(REPLACE "\t" ";" query "${query}")
  list(GET query 0 version)
  list(GET query 1 source)
  file(REAL_PATH /usr/share/doc/${package}/copyright licence)
  if(NOT EXISTS ${licence})
    message(FATAL_ERROR "the package ${package} has no licence file ${licence}")
  endif()
  string(MAKE_C_IDENTIFIER "${licence}" key)
  if(NOT key IN_LIST components)
    list(APPEND components ${key})
    set(licence_${key} ${licence})
    set(source_${key} ${source})
  endif()
  list(APPEND packages_${key} "${package} ${version}")
  list(APPEND files_${key} ${files_of_${package}})
endforeach()

function(component_title source files out)
  if(source MATCHES "^gcc" AND files MATCHES "libstdc\\+\\+")
    set(title "the GCC C++ library and run-time support libraries (GCC Runtime Library Exception)")
  elseif(source MATCHES "^gcc")
    set(title "the GCC run-time support (GCC Runtime Library Exception)")
  elseif(source STREQUAL "mingw-w64")
    set(title "the MinGW-w64 run time: winpthreads, the C run-time start-up code and import libraries")
  elseif(source STREQUAL "glibc")
    set(title "the GNU C Library's start-up objects")
  else()
    set(title "${source}")
  endif()
  set(${out} "${title}" PARENT_SCOPE)
endfunction()

set(rule "================================================================================")
set(text "Third-party notices for ${PRODUCT}\n\n")
string(APPEND text "${PRODUCT} carries the components below inside it, linked statically. Each is "
                   "told with the\nfiles its link read (the linker takes from each only what the "
                   "library needs), its\nversion as built and its licence text.\n\n")
set(index 0)
set(contents)
if(expat_files)
  math(EXPR index "${index} + 1")
  set(debian_version)
  if(EXISTS ${EXPAT_SOURCE}/debian/changelog)
    file(STRINGS ${EXPAT_SOURCE}/debian/changelog first LIMIT_COUNT 1)
    if(first MATCHES "^[^ ]+ \\(([^)]+)\\)")
      set(debian_version ", from Debian's source package ${CMAKE_MATCH_1}")
    endif()
  endif()
  list(JOIN expat_files ", " names)
  file(READ ${EXPAT_SOURCE}/COPYING licence_text)
  string(APPEND contents "${rule}\n${index}. Expat, the XML parser\n${rule}\n"
         "Version: ${EXPAT_VERSION}${debian_version}\n"
         "Linked from: ${names}\n"
         "Licence (COPYING of its sources):\n\n${licence_text}\n")
  string(APPEND summary "  ${index}. Expat ${EXPAT_VERSION}\n")
endif()
foreach(key IN LISTS components)
  math(EXPR index "${index} + 1")
  list(REMOVE_DUPLICATES files_${key})
  list(SORT files_${key})
  list(JOIN files_${key} ", " names)
  component_title(${source_${key}} "${names}" title)
  list(JOIN packages_${key} ", " versions)
  file(READ ${licence_${key}} licence_text)
  set(note)
  if(source_${key} MATCHES "^gcc")
    # The exception's text is in Debian's file; the licence it refers to is named here too.
    set(note "Terms: the GNU General Public License, version 3 "
             "(https://www.gnu.org/licenses/gpl-3.0.html), with the GCC Runtime Library "
             "Exception, version 3.1, whose text is in the licence file below.\n")
    string(JOIN "" note ${note})
  endif()
  string(APPEND contents "${rule}\n${index}. ${title}\n${rule}\n"
         "Version: Debian packages ${versions}\n"
         "Linked from: ${names}\n${note}"
         "Licence (Debian's copyright file ${licence_${key}}):\n\n${licence_text}\n")
  string(APPEND summary "  ${index}. ${title}: ${versions}\n")
endforeach()
if(index EQUAL 0)
  string(APPEND text "No component of another party is linked into it statically.\n")
else()
  string(APPEND text "Components:\n${summary}\n${contents}")
endif()
file(WRITE ${OUTPUT}.new "${text}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
