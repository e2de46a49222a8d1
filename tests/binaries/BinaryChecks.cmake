# Checks of the shipped binaries, run by CTest as `cmake -D... -P BinaryChecks.cmake`.
#   MODE=symbols             installs into WORK_DIR; each Windows binary's CodeView record names
#                            its PDB by file name alone, with the PDB's GUID and age; the DLL's
#                            export directory has base 1 and the rows of the table of exports,
#                            and its PDB holds each export's function with its source and lines
#   MODE=windows-hardening   DLL characteristics (CET compatibility among the extended ones),
#                            the stack protector's calls, fortified calls and an import table
#                            of system DLLs only
#   MODE=native-exports      the shared LIBRARY defines exactly the functions of the table of
#                            exports in its dynamic symbol table, read by NM
#   MODE=native-hardening    full RELRO, BIND_NOW, a position-independent tavrin-host, the stack
#                            protector and (EXPECT_FORTIFIED) fortified calls, read by readelf
#   MODE=signing             packages with a throwaway certificate and time-stamp authority,
#                            verifies the signatures, runs the signed host under Wine, and
#                            packages unsigned without a certificate
#   MODE=thread-exit         the DLL's link map (MAP) takes no __cxa_thread_atexit: the library
#                            has no thread-local object with a destructor, whose storage
#                            MinGW's emulated thread-local storage frees at a thread's end
#                            before the destructor runs
cmake_minimum_required(VERSION 3.25)
# Lists come as commas, which survive CTest's command line.
string(REPLACE "," ";" BINARIES "${BINARIES}")
string(REPLACE "," ";" SYSTEM_DLLS "${SYSTEM_DLLS}")
string(REPLACE "," ";" HOST_DLLS "${HOST_DLLS}")

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ScriptRun.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/TavrinExportTable.cmake)
tavrin_read_export_table(${CMAKE_CURRENT_LIST_DIR}/../../src/api/ExportTable.def table)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

# The PDB the binary's CodeView record names, with its GUID and age, must be PDB.
function(expect_codeview_record binary pdb)
  run(${READOBJ} --coff-debug-directory ${binary})
  set(record "${run_output}")
  if(NOT record MATCHES "Type: CodeView")
    fail("${binary} has no CodeView record:\n${record}")
  endif()
  string(REGEX MATCH "PDBFileName: ([^\n]*)" ignored "${record}")
  get_filename_component(pdb_name ${pdb} NAME)
  if(NOT CMAKE_MATCH_1 STREQUAL pdb_name)
    fail("${binary} names its PDB \"${CMAKE_MATCH_1}\", not the bare \"${pdb_name}\"")
  endif()
  string(REGEX MATCH "PDBGUID: \\(([0-9A-F ]+)\\)" ignored "${record}")
  string(REPLACE " " ";" bytes "${CMAKE_MATCH_1}")
  list(LENGTH bytes count)
  if(NOT count EQUAL 16)
    fail("${binary}: no GUID in its CodeView record:\n${record}")
  endif()
  # The record holds the GUID's bytes; its first three fields are little-endian.
  set(guid "{")
  foreach(index 3 2 1 0 - 5 4 - 7 6 - 8 9 - 10 11 12 13 14 15)
    if(index STREQUAL "-")
      string(APPEND guid "-")
    else()
      list(GET bytes ${index} byte)
      string(APPEND guid "${byte}")
    endif()
  endforeach()
  string(APPEND guid "}")
  string(REGEX MATCH "PDBAge: ([0-9]+)" ignored "${record}")
  set(age "${CMAKE_MATCH_1}")

  run(${PDBUTIL} dump --summary ${pdb})
  string(REGEX MATCH "GUID: ({[0-9A-F-]+})" ignored "${run_output}")
  set(pdb_guid "${CMAKE_MATCH_1}")
  string(REGEX MATCH "Age: ([0-9]+)" ignored "${run_output}")
  set(pdb_age "${CMAKE_MATCH_1}")
  if(NOT guid STREQUAL pdb_guid OR NOT age STREQUAL pdb_age)
    fail("${binary} asks for GUID ${guid} age ${age}; ${pdb} is GUID ${pdb_guid} age ${pdb_age}")
  endif()
  message(STATUS "${binary}: ${pdb_name} ${guid} age ${age}")
endfunction()

# The PDB's procedure NAME starts at RVA, lies in SOURCE (whose bytes the PDB's checksum names)
# and has every line of it inside the body that SOURCE defines it with.
function(expect_function pdb name rva source)
  run(${PDBUTIL} dump --globals ${pdb})
  if(NOT run_output MATCHES "S_PROCREF [^\n]*`${name}`\n +module = ([0-9]+)")
    fail("${pdb} has no procedure ${name}")
  endif()
  math(EXPR module "${CMAKE_MATCH_1} - 1")

  run(${PDBUTIL} dump --symbols --modi=${module} ${pdb})
  if(NOT run_output MATCHES "S_GPROC32 [^\n]*`${name}`\n +parent = [0-9]+, end = [0-9]+, addr = ([0-9]+):([0-9]+)")
    fail("${pdb}: module ${module} has no S_GPROC32 ${name}:\n${run_output}")
  endif()
  set(section ${CMAKE_MATCH_1})
  set(offset ${CMAKE_MATCH_2})
  list(GET SECTION_RVAS ${section} section_rva)
  math(EXPR address "${section_rva} + ${offset}")
  if(NOT address EQUAL rva)
    math(EXPR hex_address "${address}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR hex_rva "${rva}" OUTPUT_FORMAT HEXADECIMAL)
    fail("${pdb} puts ${name} at RVA ${hex_address}, the binary at ${hex_rva}")
  endif()

  # The line table: a file's name, then blocks "SECTION:START-END, line/addr entries = N"
  # whose entries are "LINE ADDRESS !" pairs.
  run(${PDBUTIL} dump -l --modi=${module} ${pdb})
  string(REPLACE "\n" ";" table "${run_output}")
  set(file)
  set(lines)
  set(in_block FALSE)
  foreach(row IN LISTS table)
    if(row MATCHES "^([^ ].*) \\(MD5: ([0-9A-F]+)\\)$")
      set(current_file "${CMAKE_MATCH_1}")
      set(current_md5 "${CMAKE_MATCH_2}")
      set(in_block FALSE)
    elseif(row MATCHES "^  ([0-9]+):([0-9A-F]+)-[0-9A-F]+, line/addr entries")
      math(EXPR start "0x${CMAKE_MATCH_2}")
      set(in_block FALSE)
      if(CMAKE_MATCH_1 EQUAL section AND start EQUAL offset)
        set(in_block TRUE)
        set(file "${current_file}")
        set(md5 "${current_md5}")
      endif()
    elseif(in_block AND row MATCHES "^ +[0-9]+ [0-9A-F]+ ")
      string(REGEX MATCHALL "[0-9]+ [0-9A-F]+ !" entries "${row}")
      foreach(entry IN LISTS entries)
        string(REGEX MATCH "^[0-9]+" line "${entry}")
        list(APPEND lines ${line})
      endforeach()
    endif()
  endforeach()
  if(NOT file OR NOT lines)
    fail("${pdb}: no lines for ${name} at ${section}:${offset}:\n${run_output}")
  endif()
  file(TO_CMAKE_PATH "${file}" file)
  if(NOT file STREQUAL source)
    fail("${pdb} puts ${name} in ${file}, not ${source}")
  endif()
  file(MD5 ${source} source_md5)
  string(TOUPPER ${source_md5} source_md5)
  if(NOT md5 STREQUAL source_md5)
    fail("${pdb} describes another ${source} (MD5 ${md5}, the file's ${source_md5})")
  endif()

  # The body: from the line that defines NAME to the first closing brace in the first column.
  file(STRINGS ${source} text)
  set(number 0)
  set(first)
  set(last)
  foreach(row IN LISTS text)
    math(EXPR number "${number} + 1")
    if(NOT first AND row MATCHES "[ *]${name}\\(")
      set(first ${number})
    elseif(first AND row MATCHES "^}")
      set(last ${number})
      break()
    endif()
  endforeach()
  if(NOT first OR NOT last)
    fail("${source} does not define ${name}")
  endif()
  foreach(line IN LISTS lines)
    if(line LESS first OR line GREATER last)
      fail("${pdb}: ${name} has line ${line}, outside its body at ${source}:${first}-${last}")
    endif()
  endforeach()
  list(JOIN lines "," shown)
  message(STATUS "${name}: ${source} lines ${shown}")
endfunction()

# The RVA of each section, numbered from 1 as the PDB numbers them, into SECTION_RVAS.
function(read_section_rvas binary)
  run(${OBJDUMP} -p ${binary})
  string(REGEX MATCH "ImageBase[ \t]+([0-9a-fA-F]+)" ignored "${run_output}")
  set(image_base ${CMAKE_MATCH_1})
  run(${OBJDUMP} -h ${binary})
  string(REGEX MATCHALL "\n +[0-9]+ [^ ]+ +[0-9a-f]+ +[0-9a-f]+" rows "${run_output}")
  set(rvas 0)
  foreach(row IN LISTS rows)
    string(REGEX MATCH "[0-9a-f]+$" vma "${row}")
    math(EXPR rva "0x${vma} - 0x${image_base}")
    list(APPEND rvas ${rva})
  endforeach()
  set(SECTION_RVAS ${rvas} PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "thread-exit")
  file(READ ${MAP} map)
  if(map MATCHES "[ \t]__cxa_thread_atexit\n")
    fail("${MAP}: the library registers a thread-local destructor (__cxa_thread_atexit)")
  endif()
  return()
endif()

if(MODE STREQUAL "symbols")
  set(prefix ${WORK_DIR}/prefix)
  file(REMOVE_RECURSE ${WORK_DIR})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  foreach(binary Tavrin.dll tavrin-host.exe)
    get_filename_component(stem ${binary} NAME_WE)
    expect_codeview_record(${prefix}/bin/${binary} ${prefix}/bin/${stem}.pdb)
  endforeach()

  # Each row of the table of exports, by the RVA the export directory gives it.
  read_section_rvas(${prefix}/bin/Tavrin.dll)
  run(${OBJDUMP} -p ${prefix}/bin/Tavrin.dll)
  set(exports "${run_output}")
  # The export directory as a .def file with ordinals 1 to N makes it with Microsoft's linker:
  # numbered from 1, one slot per export, every one named (lld 14 made a base of 0 and an
  # empty slot at ordinal 0).
  set(declared ${table_COUNT})
  math(EXPR declared_hex "${declared}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" declared_hex "${declared_hex}")
  string(REGEX MATCH "Ordinal Base[ \t]+([0-9]+)\n" ignored "${exports}")
  set(base "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\n[ \t]*Export Address Table[ \t]+([0-9a-fA-F]+)\n" ignored "${exports}")
  set(slots "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\\[Name Pointer/Ordinal\\] Table[ \t]+([0-9a-fA-F]+)\n" ignored "${exports}")
  set(names "${CMAKE_MATCH_1}")
  if(NOT base STREQUAL "1" OR NOT slots MATCHES "^0*${declared_hex}$" OR NOT names MATCHES "^0*${declared_hex}$")
    fail("Tavrin.dll's export directory has ordinal base \"${base}\", 0x${slots} functions and "
         "0x${names} names, not base 1 and the ${declared} rows of the table of exports")
  endif()
  message(STATUS "Tavrin.dll exports: ordinal base ${base}, ${declared} functions, ${declared} names")
  foreach(name ordinal IN ZIP_LISTS table_NAMES table_ORDINALS)
    # The function at the ordinal of its row is the export's, as the PDB names it.
    if(NOT exports MATCHES "\\+base\\[ *${ordinal}\\] ([0-9a-fA-F]+) Export RVA")
      fail("Tavrin.dll exports nothing at ordinal ${ordinal}")
    endif()
    math(EXPR rva "0x${CMAKE_MATCH_1}")
    expect_function(${prefix}/bin/Tavrin.pdb ${name} ${rva} ${SOURCE_DIR}/src/api/Exports.cpp)
  endforeach()

  # tavrin-host.exe's entry, main, through its own PDB.
  read_section_rvas(${prefix}/bin/tavrin-host.exe)
  run(${PDBUTIL} dump --publics ${prefix}/bin/tavrin-host.pdb)
  if(NOT run_output MATCHES "S_PUB32 [^\n]*`main`\n +flags = function, addr = ([0-9]+):([0-9]+)")
    fail("tavrin-host.pdb has no public main")
  endif()
  list(GET SECTION_RVAS ${CMAKE_MATCH_1} section_rva)
  math(EXPR rva "${section_rva} + ${CMAKE_MATCH_2}")
  expect_function(${prefix}/bin/tavrin-host.pdb main ${rva} ${SOURCE_DIR}/tools/tavrin-host/HostMain.cpp)
  file(REMOVE_RECURSE ${WORK_DIR})
  return()
endif()

if(MODE STREQUAL "windows-hardening")
  # IMAGE_DLLCHARACTERISTICS_: HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT.
  set(characteristics HIGH_ENTROPY_VA=32 DYNAMIC_BASE=64 NX_COMPAT=256)
  foreach(binary IN LISTS BINARIES)
    string(TOLOWER "${SYSTEM_DLLS}" allowed)
    if(binary MATCHES "tavrin-host\\.exe$")
      string(TOLOWER "${HOST_DLLS}" host_allowed)
      list(APPEND allowed ${host_allowed})
    endif()
    run(${OBJDUMP} -p ${binary})
    set(headers "${run_output}")
    string(REGEX MATCH "DllCharacteristics[ \t]+([0-9a-fA-F]+)" ignored "${headers}")
    math(EXPR flags "0x${CMAKE_MATCH_1}")
    foreach(row IN LISTS characteristics)
      string(REGEX MATCH "^([A-Z_]+)=([0-9]+)$" ignored "${row}")
      set(flag_name ${CMAKE_MATCH_1})
      set(bit ${CMAKE_MATCH_2})
      math(EXPR set "${flags} & ${bit}")
      if(NOT set)
        fail("${binary} is not ${flag_name} (DllCharacteristics ${CMAKE_MATCH_1})")
      endif()
    endforeach()

    # CET shadow-stack compatibility is an extended DLL characteristic, in the debug directory.
    run(${READOBJ} --coff-debug-directory ${binary})
    if(NOT run_output MATCHES "ExtendedCharacteristics [^\n]*\n[^\n]*IMAGE_DLL_CHARACTERISTICS_EX_CET_COMPAT")
      fail("${binary} is not marked CET compatible:\n${run_output}")
    endif()

    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
    list(TRANSFORM imports REPLACE "DLL Name: " "")
    if(NOT imports)
      fail("${binary} imports nothing, so its import table was not read:\n${headers}")
    endif()
    foreach(import IN LISTS imports)
      string(TOLOWER "${import}" lower)
      if(NOT lower IN_LIST allowed)
        fail("${binary} imports ${import}, which is none of the system DLLs ${allowed}")
      endif()
    endforeach()

    # The stack protector's failure call, found by its address in the PDB, is made from the
    # code; and a fortified call was linked in from the static run time.
    get_filename_component(directory ${binary} DIRECTORY)
    get_filename_component(stem ${binary} NAME_WE)
    run(${PDBUTIL} dump --publics ${directory}/${stem}.pdb)
    set(publics "${run_output}")
    if(NOT publics MATCHES "`__stack_chk_fail`\n +flags = function, addr = ([0-9]+):([0-9]+)")
      fail("${binary} has no __stack_chk_fail: the stack protector is not linked")
    endif()
    set(section ${CMAKE_MATCH_1})
    set(offset ${CMAKE_MATCH_2})
    if(NOT publics MATCHES "`__stack_chk_guard`")
      fail("${binary} has no __stack_chk_guard")
    endif()
    read_section_rvas(${binary})
    list(GET SECTION_RVAS ${section} section_rva)
    string(REGEX MATCH "ImageBase[ \t]+([0-9a-fA-F]+)" ignored "${headers}")
    math(EXPR target "0x${CMAKE_MATCH_1} + ${section_rva} + ${offset}" OUTPUT_FORMAT HEXADECIMAL)
    execute_process(COMMAND ${OBJDUMP} -d ${binary}
      COMMAND grep -c -E "call +${target}$"
      OUTPUT_VARIABLE calls OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT calls GREATER 0)
      fail("no code of ${binary} calls __stack_chk_fail at ${target}")
    endif()
    string(REGEX MATCHALL "`__[a-z]+_chk`" fortified "${publics}")
    if(NOT fortified)
      fail("${binary} links no fortified call (__*_chk)")
    endif()
    list(REMOVE_DUPLICATES fortified)
    message(STATUS "${binary}: DllCharacteristics ${flags}, imports ${imports}, "
                   "${calls} calls to __stack_chk_fail, fortified ${fortified}")
  endforeach()
  return()
endif()

if(MODE STREQUAL "native-exports")
  # Every defined symbol of the dynamic table that is no weak or unique template copy: the
  # exports, and nothing else that a host could bind to by mistake.
  run(${NM} -D --defined-only ${LIBRARY})
  string(REPLACE "\n" ";" symbols "${run_output}")
  set(defined)
  foreach(symbol IN LISTS symbols)
    if(symbol MATCHES "^[0-9a-fA-F]+ ([A-Z]) (.+)$")
      set(name ${CMAKE_MATCH_2})
      if(NOT CMAKE_MATCH_1 MATCHES "^[WVU]$")
        list(APPEND defined ${name})
      endif()
    endif()
  endforeach()
  list(SORT defined)
  set(expected ${table_NAMES})
  list(SORT expected)
  if(NOT defined STREQUAL expected)
    list(JOIN defined ", " defined)
    list(JOIN expected ", " expected)
    fail("${LIBRARY} defines ${defined}, not the table of exports: ${expected}")
  endif()
  message(STATUS "${LIBRARY} exports the ${table_COUNT} rows of the table of exports")
  return()
endif()

if(MODE STREQUAL "native-hardening")
  foreach(binary IN LISTS BINARIES)
    run(${READELF} -lW ${binary})
    if(NOT run_output MATCHES "GNU_RELRO")
      fail("${binary} has no RELRO segment")
    endif()
    run(${READELF} -dW ${binary})
    set(dynamic "${run_output}")
    if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" OR NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
      fail("${binary} is not bound at load (BIND_NOW):\n${dynamic}")
    endif()
    run(${READELF} -hW ${binary})
    if(binary MATCHES "/tavrin-host$")
      if(NOT run_output MATCHES "Type: +DYN" OR NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*PIE")
        fail("${binary} is not a position-independent executable:\n${run_output}")
      endif()
    endif()
    run(${READELF} --dyn-syms -W ${binary})
    set(symbols "${run_output}")
    if(NOT symbols MATCHES " UND __stack_chk_fail")
      fail("${binary} does not call __stack_chk_fail: no stack protector")
    endif()
    string(REGEX MATCHALL " UND __[a-z]+_chk(@[A-Z0-9_.]+)?" fortified "${symbols}")
    list(TRANSFORM fortified REPLACE " UND " "")
    if(EXPECT_FORTIFIED AND NOT fortified)
      fail("${binary} makes no fortified call (__*_chk)")
    endif()
    message(STATUS "${binary}: full RELRO, BIND_NOW, stack protector, fortified: ${fortified}")
  endforeach()
  return()
endif()

if(MODE STREQUAL "signing")
  file(REMOVE_RECURSE ${WORK_DIR})
  set(keys ${WORK_DIR}/keys)
  file(MAKE_DIRECTORY ${keys})
  string(RANDOM LENGTH 24 password)
  # As a password file is usually written: one line.
  file(WRITE ${keys}/password.txt "${password}\n")
  run(${OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tavrin throwaway signer"
      -addext "extendedKeyUsage=codeSigning" -keyout ${keys}/key.pem -out ${keys}/cert.pem)
  run(${OPENSSL} pkcs12 -export -inkey ${keys}/key.pem -in ${keys}/cert.pem
      -passout file:${keys}/password.txt -out ${keys}/signer.p12)

  # A time-stamp authority of the test's own, on this machine, answering with openssl's.
  run(${OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 2
      -subj "/CN=Tavrin throwaway time-stamp authority"
      -addext "extendedKeyUsage=critical,timeStamping" -keyout ${keys}/tsa.key -out ${keys}/tsa.pem)
  file(WRITE ${keys}/tsa-serial "01\n")
  file(WRITE ${keys}/tsa.cnf "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
    "serial = ${keys}/tsa-serial\nsigner_cert = ${keys}/tsa.pem\ncerts = ${keys}/tsa.pem\n"
    "signer_key = ${keys}/tsa.key\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
    "digests = sha256, sha384, sha512, sha1\naccuracy = secs:1\nordering = no\n"
    "tsa_name = no\ness_cert_id_chain = no\ness_cert_id_alg = sha256\n")
  execute_process(COMMAND sh -c "exec \"$0\" \"$@\" >/dev/null 2>&1 </dev/null & echo $!"
      ${PYTHON} ${CMAKE_CURRENT_LIST_DIR}/TimeStampServer.py ${OPENSSL} ${keys}/tsa.cnf
      ${keys}/tsa-port ${keys}/tsa-log 240
    OUTPUT_VARIABLE server OUTPUT_STRIP_TRAILING_WHITESPACE)
  foreach(attempt RANGE 100)
    if(EXISTS ${keys}/tsa-port)
      break()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  endforeach()
  if(NOT EXISTS ${keys}/tsa-port)
    fail("the time-stamp server did not start")
  endif()
  file(READ ${keys}/tsa-port port)
  set(timestamp_url http://127.0.0.1:${port})

  # The package step as a vendor runs it, with the certificate named in the environment.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TAVRIN_SIGN_PKCS12=${keys}/signer.p12
      TAVRIN_SIGN_PASSWORD_FILE=${keys}/password.txt TAVRIN_SIGN_TIMESTAMP_URL=${timestamp_url}
      ${CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/signed
    RESULT_VARIABLE code OUTPUT_VARIABLE log ERROR_VARIABLE log)
  execute_process(COMMAND kill ${server})
  if(NOT code EQUAL 0)
    fail("the signed package step failed (${code}):\n${log}")
  endif()
  string(FIND "${log}" "${password}" shown)
  if(NOT shown EQUAL -1)
    fail("the package step printed the certificate's password:\n${log}")
  endif()
  foreach(binary bin/Tavrin.dll bin/tavrin-host.exe)
    if(NOT log MATCHES "Signed [^\n]*${binary}, time-stamped by ${timestamp_url}")
      fail("the package step did not report ${binary} signed and time-stamped:\n${log}")
    endif()
  endforeach()
  # One RFC 3161 request (not the older Authenticode kind) per binary signed.
  string(REGEX MATCHALL "Signed [^\n]*, time-stamped" signed "${log}")
  list(LENGTH signed signed_count)
  file(STRINGS ${keys}/tsa-log requests)
  list(FILTER requests INCLUDE REGEX "^application/timestamp-query [1-9]")
  list(LENGTH requests count)
  if(NOT count EQUAL signed_count)
    file(READ ${keys}/tsa-log requests)
    fail("the time-stamp server answered ${count} RFC 3161 requests for ${signed_count} "
         "binaries signed:\n${requests}")
  endif()
  set(unzipped ${WORK_DIR}/signed/unzipped)
  file(MAKE_DIRECTORY ${unzipped})
  run(${CMAKE_COMMAND} -E chdir ${unzipped} ${CMAKE_COMMAND} -E tar xf ${WORK_DIR}/signed/${ZIP_NAME}.zip)
  set(bin ${unzipped}/${ZIP_NAME}/bin)
  foreach(binary Tavrin.dll tavrin-host.exe)
    run(${OSSLSIGNCODE} verify -CAfile ${keys}/cert.pem -TSA-CAfile ${keys}/tsa.pem
        -in ${bin}/${binary})
    if(NOT run_output MATCHES "\nSignature verification: ok"
       OR NOT run_output MATCHES "Subject: /CN=Tavrin throwaway signer"
       OR NOT run_output MATCHES "Timestamp Server Signature verification: ok")
      fail("${binary} in the signed package does not verify:\n${run_output}")
    endif()
    # The signature is appended: the record still names the same PDB.
    get_filename_component(stem ${binary} NAME_WE)
    expect_codeview_record(${bin}/${binary} ${bin}/${stem}.pdb)
  endforeach()

  # The signed library still loads and runs, in a prefix of the test's own.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TAVRIN_WINEPREFIX=${WORK_DIR}/wineprefix
      ${RUNNER} ${bin}/tavrin-host.exe version
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE errors)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TAVRIN_WINEPREFIX=${WORK_DIR}/wineprefix
      ${RUNNER} --stop-keeper)
  if(NOT code EQUAL 0 OR NOT out MATCHES "call=TavrinGetLibVersion status=0 major=10 minor=0 micro=0 build=1")
    fail("the signed tavrin-host.exe and Tavrin.dll did not run (${code}):\n${out}${errors}")
  endif()

  # The package step signed each binary once: its install's signing step is the only one.
  if(NOT signed_count EQUAL 2)
    fail("the package step signed ${signed_count} times, not once for each of the two binaries:\n${log}")
  endif()

  # A plain install signs as well, and an install over a signed one leaves one signature.
  foreach(round first second)
    run(${CMAKE_COMMAND} -E env TAVRIN_SIGN_PKCS12=${keys}/signer.p12
        TAVRIN_SIGN_PASSWORD_FILE=${keys}/password.txt --unset=TAVRIN_SIGN_TIMESTAMP_URL
        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed)
    foreach(binary bin/Tavrin.dll bin/tavrin-host.exe)
      if(NOT run_output MATCHES "(Signed ${binary}, without a time stamp|${binary} is signed already)")
        fail("the ${round} install did not report ${binary} signed:\n${run_output}")
      endif()
    endforeach()
  endforeach()
  foreach(binary Tavrin.dll tavrin-host.exe)
    run(${OSSLSIGNCODE} verify -CAfile ${keys}/cert.pem -in ${WORK_DIR}/installed/bin/${binary})
    if(NOT run_output MATCHES "\nSignature verification: ok"
       OR NOT run_output MATCHES "Subject: /CN=Tavrin throwaway signer"
       OR run_output MATCHES "Signature Index: 1")
      fail("the installed ${binary} does not carry one signature that verifies:\n${run_output}")
    endif()
  endforeach()

  # Without a certificate: the unsigned package, as the build made it, and a word saying so.
  run(${CMAKE_COMMAND} -E env --unset=TAVRIN_SIGN_PKCS12 --unset=TAVRIN_SIGN_PASSWORD_FILE
      ${CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/unsigned)
  if(NOT run_output MATCHES "Not signed: TAVRIN_SIGN_PKCS12 names no certificate")
    fail("the unsigned package step did not say so:\n${run_output}")
  endif()
  # The name says which of the two a zip is.
  set(unsigned_name ${ZIP_NAME}-unsigned)
  if(NOT EXISTS ${WORK_DIR}/unsigned/${unsigned_name}.zip OR EXISTS ${WORK_DIR}/unsigned/${ZIP_NAME}.zip
     OR EXISTS ${WORK_DIR}/signed/${unsigned_name}.zip)
    fail("the unsigned package is not ${unsigned_name}.zip, or the signed one is")
  endif()
  set(unzipped ${WORK_DIR}/unsigned/unzipped)
  file(MAKE_DIRECTORY ${unzipped})
  run(${CMAKE_COMMAND} -E chdir ${unzipped} ${CMAKE_COMMAND} -E tar xf ${WORK_DIR}/unsigned/${unsigned_name}.zip)
  foreach(binary IN LISTS BINARIES)
    get_filename_component(name ${binary} NAME)
    file(SHA256 ${binary} built)
    file(SHA256 ${unzipped}/${unsigned_name}/bin/${name} packaged)
    if(NOT built STREQUAL packaged)
      fail("the unsigned package's ${name} differs from the build's")
    endif()
    execute_process(COMMAND ${OSSLSIGNCODE} verify -in ${unzipped}/${unsigned_name}/bin/${name}
      RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET)
    if(code EQUAL 0)
      fail("the unsigned package's ${name} carries a signature")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${WORK_DIR})
  return()
endif()

fail("unknown MODE ${MODE}")
