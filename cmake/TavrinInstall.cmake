# What `cmake --install` lays out, and the zip CPack makes of it on Windows:
#   bin/      Tavrin.dll and tavrin-host.exe, each with its PDB and debug file (Windows)
#   include/  tavrin/tavrin.h
#   lib/      the import libraries (Windows) or libtavrin.so (Linux), the CMake package
#             Tavrin::Tavrin, and tavrin.pc for pkg-config (Linux)
include(CMakePackageConfigHelpers)

set(TAVRIN_PACKAGE_DIR lib/cmake/Tavrin)

install(TARGETS Tavrin EXPORT TavrinTargets
  RUNTIME DESTINATION bin
  LIBRARY DESTINATION lib
  ARCHIVE DESTINATION lib
  INCLUDES DESTINATION include)
install(FILES ${CMAKE_SOURCE_DIR}/include/tavrin/tavrin.h DESTINATION include/tavrin)

if(WIN32)
  install(FILES $<TARGET_FILE:Tavrin>.debug DESTINATION bin)
  install(FILES $<TARGET_FILE_DIR:Tavrin>/Tavrin.pdb DESTINATION bin)
  if(TARGET tavrin-host)
    install(TARGETS tavrin-host RUNTIME DESTINATION bin)
    install(FILES $<TARGET_FILE:tavrin-host>.debug DESTINATION bin)
    install(FILES $<TARGET_FILE_DIR:tavrin-host>/tavrin-host.pdb DESTINATION bin)
  endif()

  # Microsoft's linker takes an import library made from the module definition file.
  set(TAVRIN_MSVC_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/lib/Tavrin.lib)
  add_custom_command(OUTPUT ${TAVRIN_MSVC_IMPORT_LIBRARY}
    COMMAND ${CMAKE_DLLTOOL} --machine i386:x86-64 --input-def ${CMAKE_SOURCE_DIR}/src/api/Tavrin.def
            --dllname Tavrin.dll --output-lib ${TAVRIN_MSVC_IMPORT_LIBRARY}
    DEPENDS ${CMAKE_SOURCE_DIR}/src/api/Tavrin.def
    COMMENT "Making Tavrin.lib from Tavrin.def"
    VERBATIM)
  add_custom_target(TavrinMsvcImportLibrary ALL DEPENDS ${TAVRIN_MSVC_IMPORT_LIBRARY})
  install(FILES ${TAVRIN_MSVC_IMPORT_LIBRARY} DESTINATION lib)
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
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/TavrinSign.cmake)
  include(CPack)
endif()
