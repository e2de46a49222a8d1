# What `cmake --install` lays out, and the zip CPack makes of it on Windows
# (Tavrin-VERSION-win64.zip when signed, Tavrin-VERSION-win64-unsigned.zip when not):
#   bin/      Tavrin.dll and tavrin-host.exe, each with its PDB and debug file (Windows)
#   include/  tavrin/tavrin.h
#   lib/      the import libraries (Windows) or libtavrin.so (Linux), the CMake package
#             Tavrin::Tavrin, and tavrin.pc for pkg-config (Linux)
#   LICENSE (the library's own), THIRD-PARTY-NOTICES.txt and CHANGELOG.md at the top (Windows)
#   or in share/doc/tavrin (Linux)
# Every file of the library is made by the library's own link (TavrinShippedFiles.cmake), so
# an install after any build that made the library finds them all; tavrin-host is installed
# when it was built.
include(CMakePackageConfigHelpers)

set(TAVRIN_PACKAGE_DIR lib/cmake/Tavrin)
if(WIN32)
  set(TAVRIN_DOC_DIR .)
else()
  set(TAVRIN_DOC_DIR share/doc/tavrin)
endif()

# Checked before anything is copied, so that an install that cannot succeed leaves no
# half-made prefix.
set(tavrin_library_files $<TARGET_FILE:Tavrin> $<TARGET_LINKER_FILE:Tavrin> ${TAVRIN_NOTICES_FILE})
if(WIN32)
  list(APPEND tavrin_library_files $<TARGET_FILE:Tavrin>.debug $<TARGET_FILE_DIR:Tavrin>/Tavrin.pdb
       ${TAVRIN_MSVC_IMPORT_LIBRARY})
endif()
install(CODE "
  foreach(file IN ITEMS ${tavrin_library_files})
    if(NOT EXISTS \"\${file}\")
      message(FATAL_ERROR \"\${file} is missing: build the Tavrin target before installing\")
    endif()
  endforeach()")

install(TARGETS Tavrin EXPORT TavrinTargets
  RUNTIME DESTINATION bin
  LIBRARY DESTINATION lib
  ARCHIVE DESTINATION lib
  INCLUDES DESTINATION include)
install(FILES ${CMAKE_SOURCE_DIR}/include/tavrin/tavrin.h DESTINATION include/tavrin)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${TAVRIN_NOTICES_FILE} ${CMAKE_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${TAVRIN_DOC_DIR})

if(WIN32)
  install(FILES $<TARGET_FILE:Tavrin>.debug DESTINATION bin)
  install(FILES $<TARGET_FILE_DIR:Tavrin>/Tavrin.pdb DESTINATION bin)
  if(TARGET tavrin-host)
    install(TARGETS tavrin-host RUNTIME DESTINATION bin OPTIONAL)
    install(FILES $<TARGET_FILE:tavrin-host>.debug DESTINATION bin OPTIONAL)
    install(FILES $<TARGET_FILE_DIR:tavrin-host>/tavrin-host.pdb DESTINATION bin OPTIONAL)
  endif()
  install(FILES ${TAVRIN_MSVC_IMPORT_LIBRARY} DESTINATION lib)
  # Last, so that it signs what the install put in place; CPack zips its own install, so
  # the zip takes the binaries as this step left them, signed once.
  install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/TavrinSign.cmake)
else()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/tavrin.pc.in ${CMAKE_BINARY_DIR}/tavrin.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/tavrin.pc DESTINATION lib/pkgconfig)
endif()

install(EXPORT TavrinTargets NAMESPACE Tavrin:: DESTINATION ${TAVRIN_PACKAGE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/TavrinConfig.cmake.in
  ${CMAKE_BINARY_DIR}/TavrinConfig.cmake INSTALL_DESTINATION ${TAVRIN_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TavrinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TavrinConfig.cmake ${CMAKE_BINARY_DIR}/TavrinConfigVersion.cmake
  DESTINATION ${TAVRIN_PACKAGE_DIR})

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Tavrin)
  set(CPACK_PACKAGE_VENDOR Novra)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(TAVRIN_ZIP_NAME Tavrin-${PROJECT_VERSION}-win64)
  set(CPACK_PACKAGE_FILE_NAME ${TAVRIN_ZIP_NAME})
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
  # Read by CPack itself, so the name follows the certificate of the shell that packages.
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/TavrinPackageName.cmake)
  include(CPack)
endif()
