# Files that ship with the library and are made by its own link, so that whatever built the
# library also built them and an install after that build finds them all:
#   lib/Tavrin.lib                      the import library for Microsoft's linker (Windows), in
#                                       its short import format, which /DELAYLOAD takes
#   lib/Tavrin.map                      the link map: which archive members the library took
#   lib/Tavrin.link                     the link's command line, from which the files the link
#                                       read are told whichever compiler driver ran it
#   THIRD-PARTY-NOTICES.txt             the notices of the components linked in
set(TAVRIN_NOTICES_FILE ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
if(WIN32)
  set(TAVRIN_MSVC_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/lib/Tavrin.lib)
  # GNU dlltool's archive names its members after the build's paths and holds long-format
  # import objects, through which Microsoft's linker makes no delay import.
  find_program(TAVRIN_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 HINTS ${TAVRIN_LLVM_BIN}
    REQUIRED)
endif()

function(tavrin_ship_library_files target)
  set(map ${CMAKE_BINARY_DIR}/lib/${target}.map)
  set(record ${CMAKE_BINARY_DIR}/lib/${target}.link)
  # GNU ld and lld both write a map (-Map); the tests read it.
  target_link_options(${target} PRIVATE "LINKER:-Map=${map}")
  set_property(TARGET ${target} PROPERTY RULE_LAUNCH_LINK
    "${CMAKE_COMMAND} -DRECORD=${record} -P ${CMAKE_SOURCE_DIR}/cmake/TavrinRecordLink.cmake --")
  # A change to the notices' script links again, so that the notices are made anew.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    ${CMAKE_SOURCE_DIR}/cmake/TavrinNotices.cmake ${CMAKE_SOURCE_DIR}/cmake/TavrinLinkInputs.cmake)
  set(commands)
  set(byproducts ${map} ${record} ${TAVRIN_NOTICES_FILE})
  if(WIN32)
    list(APPEND commands COMMAND ${TAVRIN_LLVM_DLLTOOL} -m i386:x86-64
         -d ${TAVRIN_MODULE_DEFINITION} -D Tavrin.dll -l ${TAVRIN_MSVC_IMPORT_LIBRARY})
    list(APPEND byproducts ${TAVRIN_MSVC_IMPORT_LIBRARY})
  endif()
  if(WIN32 OR TAVRIN_FUZZ)
    get_directory_property(expat_version DIRECTORY ${CMAKE_BINARY_DIR}/expat DEFINITION expat_VERSION)
  else()
    set(expat_version ${EXPAT_VERSION_STRING})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD ${commands}
    COMMAND ${CMAKE_COMMAND} -DRECORD=${record} -DOUTPUT=${TAVRIN_NOTICES_FILE}
            -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPRODUCT=$<TARGET_FILE_NAME:${target}>
            -DEXPAT_SOURCE=${TAVRIN_THIRD_PARTY}/expat -DEXPAT_VERSION=${expat_version}
            -P ${CMAKE_SOURCE_DIR}/cmake/TavrinNotices.cmake
    BYPRODUCTS ${byproducts}
    COMMENT "Making the files that ship with ${target}"
    VERBATIM)
endfunction()
