# Tests of the installed package, run by CTest as `cmake -D... -P PackageTest.cmake`.
#   MODE=layout      installs into WORK_DIR, compares the installed files with EXPECTED_FILES,
#                    checks the notices, the licence (LICENCE), the version file's answers
#                    and, on Windows, the split debug information and the zip that CPack makes
#   MODE=package     installs into WORK_DIR, builds tests/consumer against the CMake package
#   MODE=pkg-config  builds tests/consumer with the pkg-config line of README.md, as it stands
#   MODE=library-only  configures SOURCE_DIR afresh (CONFIGURE_OPTIONS, |-separated), checks
#                    that an install before any build fails and copies nothing, builds only
#                    the Tavrin target, installs it and builds tests/consumer against it
# and runs the consumer (under RUNNER, when given) with folders of its own.
#   MODE=delay-load  installs into WORK_DIR, links tests/consumer/delayload_host.c with
#                    MSVC_LINKER and /DELAYLOAD:Tavrin.dll against the installed Tavrin.lib,
#                    checks its delay-import directory (READOBJ), runs it under RUNNER without
#                    the DLL beside it, then with it, calling every export
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/ScriptRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TavrinExportTable.cmake)
tavrin_read_export_table(${CMAKE_CURRENT_LIST_DIR}/../src/api/ExportTable.def exports)

function(installed_files root out)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/TavrinLinkInputs.cmake)

# The notices list the components linked into the library: their files are the archives and
# objects from outside the build that the library's link line, as the build runs it, has the
# linker read, and among them every archive that the link map shows a member taken from.
function(check_notices notices)
  file(STRINGS ${notices} linked_from REGEX "^Linked from: ")
  set(named)
  foreach(line IN LISTS linked_from)
    string(REGEX REPLACE "^Linked from: " "" line "${line}")
    string(REPLACE ", " ";" line "${line}")
    list(APPEND named ${line})
  endforeach()
  list(SORT named)

  execute_process(COMMAND ninja -C ${BUILD_DIR} -t commands ${LINK_OUTPUT}
    OUTPUT_VARIABLE commands RESULT_VARIABLE code)
  string(REGEX MATCH "[^\n]+\n?$" link "${commands}")
  # The build's last command for the library: its link, behind the launcher that records it.
  string(REGEX REPLACE "^.* -P [^ ]*TavrinRecordLink\\.cmake -- " "" link "${link}")
  string(REGEX REPLACE " && .*$" "" link "${link}")
  if(NOT code EQUAL 0 OR NOT link MATCHES " -o ")
    message(FATAL_ERROR "no link command for ${LINK_OUTPUT}:\n${commands}")
  endif()
  separate_arguments(link UNIX_COMMAND "${link}")
  tavrin_link_inputs(inputs "${link}" ${BUILD_DIR})
  set(linked)
  foreach(file IN LISTS inputs)
    get_filename_component(name ${file} NAME)
    if(name MATCHES "\\.(a|o)$" AND (NOT file MATCHES "^${BUILD_DIR}/" OR name MATCHES "^libexpat"))
      list(APPEND linked ${name})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES linked)
  list(SORT linked)
  if(NOT named STREQUAL linked)
    message(FATAL_ERROR "${notices} names:\n  ${named}\nthe link line reads:\n  ${linked}")
  endif()

  file(READ ${MAP} map)
  string(REGEX MATCHALL "[^ \t\r\n():\"/\\\\]+\\.a\\(" taken "${map}")
  list(REMOVE_DUPLICATES taken)
  foreach(archive IN LISTS taken)
    string(REGEX REPLACE "\\($" "" archive "${archive}")
    if(NOT archive IN_LIST named)
      message(FATAL_ERROR "the library took members of ${archive}, which ${notices} does not name")
    endif()
  endforeach()
  string(REPLACE "," ";" required "${REQUIRED_NOTICES}")
  foreach(name IN LISTS required)
    if(NOT name IN_LIST named)
      message(FATAL_ERROR "${notices} does not name ${name}")
    endif()
  endforeach()
  list(JOIN named ", " named)
  message(STATUS "the notices name: ${named}")
endfunction()

function(expect_sections file present absent)
  run(${OBJDUMP} -h ${file})
  foreach(section IN LISTS present)
    if(NOT run_output MATCHES " ${section} ")
      message(FATAL_ERROR "${file} lacks the section ${section}")
    endif()
  endforeach()
  foreach(section IN LISTS absent)
    if(run_output MATCHES " ${section} ")
      message(FATAL_ERROR "${file} still has the section ${section}")
    endif()
  endforeach()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

if(MODE STREQUAL "library-only")
  set(BUILD_DIR ${WORK_DIR}/library-build)
  string(REPLACE "|" ";" options "${CONFIGURE_OPTIONS}")
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G Ninja -DBUILD_TESTING=OFF ${options})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(code EQUAL 0 OR EXISTS ${prefix})
    message(FATAL_ERROR "an install before the library was built gave ${code} and left "
                        "${prefix} behind:\n${out}")
  endif()
  if(NOT out MATCHES "build the Tavrin target before installing")
    message(FATAL_ERROR "an install before the library was built does not say why:\n${out}")
  endif()
  run(${CMAKE_COMMAND} --build ${BUILD_DIR} --target Tavrin --parallel 2)
  set(MODE package)
endif()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

if(MODE STREQUAL "layout")
  installed_files(${prefix} files)
  string(REPLACE "," ";" EXPECTED_FILES "${EXPECTED_FILES}")
  list(SORT EXPECTED_FILES)
  if(NOT files STREQUAL EXPECTED_FILES)
    message(FATAL_ERROR "installed:\n  ${files}\nexpected:\n  ${EXPECTED_FILES}")
  endif()

  check_notices(${prefix}/${NOTICES})
  # The library's own licence, beside the notices of what it carries.
  file(SHA256 ${SOURCE_DIR}/LICENSE tree_licence)
  file(SHA256 ${prefix}/${LICENCE} installed_licence)
  if(NOT installed_licence STREQUAL tree_licence)
    message(FATAL_ERROR "${prefix}/${LICENCE} is not the tree's LICENSE")
  endif()

  # Same major version and not newer than 10.0.0.1; the rows are the version asked for.
  foreach(row "10;TRUE" "10.0;TRUE" "10.0.0.1;TRUE" "9;FALSE" "11;FALSE" "10.1;FALSE" "10.0.0.2;FALSE")
    list(GET row 0 PACKAGE_FIND_VERSION)
    list(GET row 1 expected)
    string(REPLACE "." ";" parts ${PACKAGE_FIND_VERSION})
    list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
    set(PACKAGE_VERSION_COMPATIBLE)
    include(${prefix}/lib/cmake/Tavrin/TavrinConfigVersion.cmake)
    if(NOT PACKAGE_VERSION_COMPATIBLE STREQUAL expected OR NOT PACKAGE_VERSION STREQUAL "10.0.0.1")
      message(FATAL_ERROR "version ${PACKAGE_VERSION} asked as ${PACKAGE_FIND_VERSION}: "
                          "compatible ${PACKAGE_VERSION_COMPATIBLE}, expected ${expected}")
    endif()
  endforeach()

  if(OBJDUMP)
    foreach(binary bin/Tavrin.dll bin/tavrin-host.exe)
      expect_sections(${prefix}/${binary} ".gnu_debuglink;.reloc" ".debug_info;.debug_line")
      expect_sections(${prefix}/${binary}.debug ".debug_info;.debug_line" "")
      file(SIZE ${prefix}/${binary} stripped)
      file(SIZE ${prefix}/${binary}.debug debug)
      message(STATUS "${binary}: ${stripped} bytes, its debug file ${debug} bytes")
    endforeach()
    # A crash address in the stripped DLL still leads to its source line through the debug
    # link: TavrinGetLibVersion, export 2, lies in Exports.cpp.
    run(${OBJDUMP} -p ${prefix}/bin/Tavrin.dll)
    string(REGEX MATCH "ImageBase[ \t]+([0-9a-fA-F]+)" ignored "${run_output}")
    set(image_base ${CMAKE_MATCH_1})
    string(REGEX MATCH "\\+base\\[ +2\\] ([0-9a-fA-F]+) Export RVA" ignored "${run_output}")
    set(export_rva ${CMAKE_MATCH_1})
    math(EXPR address "0x${image_base} + 0x${export_rva}" OUTPUT_FORMAT HEXADECIMAL)
    run(${ADDR2LINE} -f -e ${prefix}/bin/Tavrin.dll ${address})
    if(NOT run_output MATCHES "^TavrinGetLibVersion\n.*Exports\\.cpp:[0-9]+")
      message(FATAL_ERROR "address ${address} of the stripped DLL reads as:\n${run_output}")
    endif()
  endif()
  if(MSVC_LINKER)
    # Tavrin.lib holds import objects named after the DLL alone: no member names the folders
    # of the machine that built it (GNU dlltool's names did).
    run(${AR} t ${prefix}/lib/Tavrin.lib)
    string(REGEX REPLACE "\n$" "" members "${run_output}")
    string(REPLACE "\n" ";" members "${members}")
    list(REMOVE_DUPLICATES members)
    if(NOT members STREQUAL "Tavrin.dll")
      message(FATAL_ERROR "Tavrin.lib's members are named:\n${run_output}")
    endif()
    # Tavrin.lib as Microsoft's tool set takes it: an MSVC-target object linked against it
    # imports the exports from Tavrin.dll.
    file(MAKE_DIRECTORY ${WORK_DIR}/msvc)
    # One call of each export, by the shape of its row.
    set(calls)
    foreach(name shape IN ZIP_LISTS exports_NAMES exports_SHAPES)
      tavrin_export_call(${name} ${shape} call)
      string(APPEND calls "  ${call};\n")
    endforeach()
    file(WRITE ${WORK_DIR}/msvc/host.c "#include <tavrin/tavrin.h>\n"
      "void Use(void) {\n  uint32_t s;\n${calls}}\n")
    run(${MSVC_COMPILER} --target=x86_64-pc-windows-msvc -ffreestanding -I${prefix}/include
        -c ${WORK_DIR}/msvc/host.c -o ${WORK_DIR}/msvc/host.obj)
    run(${MSVC_LINKER} /dll /noentry /nodefaultlib ${WORK_DIR}/msvc/host.obj
        ${prefix}/lib/Tavrin.lib /out:${WORK_DIR}/msvc/host.dll)
    run(${OBJDUMP} -p ${WORK_DIR}/msvc/host.dll)
    foreach(export IN LISTS exports_NAMES)
      if(NOT run_output MATCHES "DLL Name: Tavrin\\.dll" OR NOT run_output MATCHES " ${export}\n")
        message(FATAL_ERROR "the MSVC-linked host does not import ${export} from Tavrin.dll:\n"
                            "${run_output}")
      endif()
    endforeach()
  endif()
  if(READELF)
    run(${READELF} -d ${prefix}/lib/libtavrin.so)
    if(NOT run_output MATCHES "Library soname: \\[libtavrin\\.so\\.10\\]")
      message(FATAL_ERROR "libtavrin.so has no soname libtavrin.so.10:\n${run_output}")
    endif()
  endif()

  if(ZIP_NAME)
    # The zip as it is made by default: unsigned, whatever certificate this shell names.
    run(${CMAKE_COMMAND} -E env --unset=TAVRIN_SIGN_PKCS12
        ${CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/package)
    set(zip ${WORK_DIR}/package/${ZIP_NAME}-unsigned.zip)
    file(MAKE_DIRECTORY ${WORK_DIR}/unzipped)
    run(${CMAKE_COMMAND} -E chdir ${WORK_DIR}/unzipped ${CMAKE_COMMAND} -E tar xf ${zip})
    installed_files(${WORK_DIR}/unzipped/${ZIP_NAME}-unsigned zipped)
    if(NOT zipped STREQUAL files)
      message(FATAL_ERROR "${zip} holds:\n  ${zipped}\nthe install:\n  ${files}")
    endif()
    foreach(file IN LISTS files)
      file(SHA256 ${prefix}/${file} installed_hash)
      file(SHA256 ${WORK_DIR}/unzipped/${ZIP_NAME}-unsigned/${file} zipped_hash)
      if(NOT installed_hash STREQUAL zipped_hash)
        message(FATAL_ERROR "${file} differs between the zip and the install")
      endif()
    endforeach()
  endif()
  file(REMOVE_RECURSE ${WORK_DIR})
  return()
endif()

if(MODE STREQUAL "delay-load")
  set(build ${WORK_DIR}/build)
  file(MAKE_DIRECTORY ${build})
  # Microsoft's C run time is not here: the host needs only kernel32, whose import library,
  # and the delay-load helper (__delayLoadHelper2 in libmingwex), MinGW-w64 gives. The helper
  # names the image base as MinGW does.
  run(${MSVC_COMPILER} --target=x86_64-pc-windows-msvc -ffreestanding -fno-stack-protector
      -I${prefix}/include -c ${CONSUMER_SOURCE}/delayload_host.c -o ${build}/host.obj)
  run(${MSVC_LINKER} /entry:HostStart /subsystem:console /nodefaultlib /delayload:Tavrin.dll
      ${build}/host.obj ${prefix}/lib/Tavrin.lib ${MINGW_LIB_DIR}/libmingwex.a
      ${MINGW_LIB_DIR}/libkernel32.a /alternatename:__image_base__=__ImageBase
      /out:${build}/delayload_host.exe)
  run(${READOBJ} --coff-imports ${build}/delayload_host.exe)
  if(NOT run_output MATCHES "DelayImport {\n +Name: Tavrin\\.dll\n"
     OR run_output MATCHES "\nImport {\n +Name: Tavrin\\.dll\n")
    message(FATAL_ERROR "the host linked with /DELAYLOAD:Tavrin.dll does not delay-load it:\n"
                        "${run_output}")
  endif()
  foreach(export TavrinGetLEIDList TavrinGetLibVersion TavrinIsUpdaterEnabled
                 TavrinLaunchKRONotifierOnQuitIfReqd TavrinRelease)
    if(NOT run_output MATCHES "Symbol: ${export} ")
      message(FATAL_ERROR "the delay-loading host does not import ${export}:\n${run_output}")
    endif()
  endforeach()

  # No Tavrin.dll beside it, nor anywhere Windows looks: the host starts all the same.
  set(environment TAVRIN_WINEPREFIX=${WORK_DIR}/wineprefix)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${RUNNER}
      ${build}/delayload_host.exe nocall
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE errors)
  if(NOT code EQUAL 0 OR NOT out MATCHES "^started\r?\n$")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${RUNNER} --stop-keeper)
    message(FATAL_ERROR "the delay-loading host did not start without Tavrin.dll (${code}):\n"
                        "${out}${errors}")
  endif()
  file(COPY ${prefix}/bin/Tavrin.dll DESTINATION ${build})
  set(program ${RUNNER} ${build}/delayload_host.exe)
elseif(MODE STREQUAL "pkg-config")
  # The README's line, with the install's prefix and this build's compiler.
  file(STRINGS ${SOURCE_DIR}/README.md line REGEX "^cc host\\.c ")
  list(LENGTH line count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "README.md holds ${count} lines that build host.c with pkg-config")
  endif()
  string(REPLACE "/opt/tavrin" "${prefix}" line "${line}")
  string(REGEX REPLACE "^cc " "'${C_COMPILER}' ${C_FLAGS} " line "${line}")
  file(MAKE_DIRECTORY ${WORK_DIR}/build)
  file(COPY_FILE ${CONSUMER_SOURCE}/consumer.c ${WORK_DIR}/build/host.c)
  message(STATUS "building with: ${line}")
  run(sh -c "${line}" WORKING_DIRECTORY ${WORK_DIR}/build)
  file(RENAME ${WORK_DIR}/build/host ${WORK_DIR}/build/consumer)
else()
# The consumer, configured and built as a host project of its own.
set(configure ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix})
if(TOOLCHAIN_FILE)
  # A cross build searches packages only below its find root; the package is named directly.
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}
       -DTavrin_DIR=${prefix}/lib/cmake/Tavrin)
else()
  list(APPEND configure -DCMAKE_C_COMPILER=${C_COMPILER})
endif()
if(C_FLAGS)
  list(APPEND configure "-DCMAKE_C_FLAGS=${C_FLAGS}")
endif()
run(${configure})
if(NOT run_output MATCHES "Found Tavrin 10\\.0\\.0\\.1")
  message(FATAL_ERROR "the consumer did not find Tavrin 10.0.0.1:\n${run_output}")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
endif()

# Folders of the consumer's own, so that the library touches no user's files or tasks:
# a fresh Wine prefix, or the stand-in's folders.
if(MODE STREQUAL "delay-load")
  # Set above.
elseif(RUNNER)
  # As a host ships it: the DLL beside the program.
  file(COPY ${prefix}/bin/Tavrin.dll DESTINATION ${WORK_DIR}/build)
  set(environment TAVRIN_WINEPREFIX=${WORK_DIR}/wineprefix)
  set(program ${RUNNER} ${WORK_DIR}/build/consumer.exe)
else()
  set(environment)
  foreach(variable LOCAL_APPDATA TEMP COMMON_FILES_X86 TASK_FOLDER)
    file(MAKE_DIRECTORY ${WORK_DIR}/folders/${variable})
    list(APPEND environment TAVRIN_${variable}=${WORK_DIR}/folders/${variable})
  endforeach()
  set(program ${WORK_DIR}/build/consumer)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${program}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE errors)
if(RUNNER)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${RUNNER} --stop-keeper)
endif()
message(STATUS "consumer output:\n${out}${errors}")
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the consumer exited with ${code}")
endif()

# Only what holds whatever the workers decide: the version, every call made and answered
# with a result and one of the documented status codes.
string(REPLACE "\r" "" out "${out}")
string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
if(MODE STREQUAL "delay-load")
  # Its first lines: it started before the DLL was loaded, and the version its header gave it
  # at compile time, which the library's report below must equal.
  list(POP_FRONT lines started header)
  if(NOT started STREQUAL "started" OR NOT header STREQUAL "header=10.0.0.1")
    message(FATAL_ERROR "the delay-loading host began with \"${started}\", \"${header}\"")
  endif()
endif()
set(status "status=(0|1|26|27|28)")
set(expected
  "^call=TavrinGetLibVersion status=0 major=10 minor=0 micro=0 build=1$"
  "^call=TavrinIsUpdaterEnabled result=[01] ${status} enabled=[01]$"
  "^call=TavrinGetLEIDList result=[01] ${status}$"
  "^call=TavrinLaunchKRONotifierOnQuitIfReqd result=[01] ${status}$"
  "^call=TavrinRelease result=1$")
# A line for each export.
list(LENGTH lines count)
list(LENGTH expected expected_count)
if(NOT expected_count EQUAL exports_COUNT)
  message(FATAL_ERROR "${expected_count} lines are expected of the ${exports_COUNT} exports")
endif()
foreach(name IN LISTS exports_NAMES)
  string(FIND "${expected}" "call=${name} " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no line is expected of the export ${name}")
  endif()
endforeach()
if(NOT count EQUAL exports_COUNT)
  message(FATAL_ERROR "expected ${exports_COUNT} lines, got ${count}")
endif()
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  list(GET lines ${index} line)
  list(GET expected ${index} pattern)
  if(NOT line MATCHES "${pattern}")
    message(FATAL_ERROR "line ${index} \"${line}\" does not match ${pattern}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
