# The test bundle for a Windows machine, Tavrin-tests-VERSION-win64.zip: the Windows test
# programs, their child programs, the 2.0 task server and its tests, tavrin-host.exe, the
# library, the probe, and run-tests.cmd, which runs the tests as CTest runs them. They are
# the install component "tests", left out of the library's own install and zip;
#   cmake --build --preset mingw --target test-bundle
# makes build/mingw/package/Tavrin-tests-VERSION-win64.zip. The test list in run-tests.cmd
# is CTest's own, asked of CTest when the bundle is made.
if(NOT WIN32 OR NOT BUILD_TESTING)
  return()
endif()

add_subdirectory(${CMAKE_SOURCE_DIR}/tools/tavrin-probe ${CMAKE_BINARY_DIR}/tools/tavrin-probe)
# A test runs the probe's save and restore of the machine, which the bundle's dedicated run uses.
add_dependencies(tavrin_tests tavrin-probe)

set(TAVRIN_TEST_BUNDLE_NAME Tavrin-tests-${PROJECT_VERSION}-win64)
set(bundle_programs Tavrin tavrin-host tavrin_tests tavrin_taskserver_tests TavrinTaskServer
    tavrin-probe tavrin-run-test)
file(GLOB bundle_child_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/children/*.cpp)
foreach(source IN LISTS bundle_child_sources)
  get_filename_component(child ${source} NAME_WE)
  list(APPEND bundle_programs ${child})
endforeach()
foreach(program IN LISTS bundle_programs)
  install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION bin COMPONENT tests EXCLUDE_FROM_ALL)
endforeach()

set(bundle_zip ${CMAKE_BINARY_DIR}/package/${TAVRIN_TEST_BUNDLE_NAME}.zip)
add_custom_target(test-bundle
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DCTEST_COMMAND=${CMAKE_CTEST_COMMAND}
          -DTEMPLATE=${CMAKE_SOURCE_DIR}/cmake/run-tests.cmd.in -DBUNDLE_NAME=${TAVRIN_TEST_BUNDLE_NAME}
          -DVERSION=${PROJECT_VERSION} -DZIP=${bundle_zip} -DSTRIP=${CMAKE_STRIP}
          -P ${CMAKE_SOURCE_DIR}/cmake/MakeTestBundle.cmake
  COMMENT "Making ${TAVRIN_TEST_BUNDLE_NAME}.zip"
  VERBATIM)
add_dependencies(test-bundle ${bundle_programs})
