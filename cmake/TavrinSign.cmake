# Run as the last step of the Windows install, and so of CPack's install too, which zips
# what it installed: signs the installed Tavrin.dll and tavrin-host.exe with Authenticode
# when the environment names a certificate, and otherwise leaves them unsigned and says so.
#   TAVRIN_SIGN_PKCS12          the certificate and its private key, a PKCS#12 file
#   TAVRIN_SIGN_PASSWORD_FILE   a file that holds the PKCS#12 file's password
#   TAVRIN_SIGN_TIMESTAMP_URL   optional: an RFC 3161 time-stamp server
# The password is handed over by file name only, so that it shows in no command line or log.
# NOTICE, not STATUS: CPack shows an install's status messages only when verbose.
set(certificate "$ENV{TAVRIN_SIGN_PKCS12}")
set(password_file "$ENV{TAVRIN_SIGN_PASSWORD_FILE}")
set(timestamp_url "$ENV{TAVRIN_SIGN_TIMESTAMP_URL}")
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

if(certificate STREQUAL "")
  message(NOTICE "-- Not signed: TAVRIN_SIGN_PKCS12 names no certificate, so the install's "
                 "Tavrin.dll and tavrin-host.exe are unsigned")
  return()
endif()
if(NOT EXISTS "${certificate}")
  message(FATAL_ERROR "TAVRIN_SIGN_PKCS12 names no file: ${certificate}")
endif()
if(password_file STREQUAL "" OR NOT EXISTS "${password_file}")
  message(FATAL_ERROR "TAVRIN_SIGN_PASSWORD_FILE must name the file that holds the certificate's password")
endif()
set(binaries ${prefix}/bin/Tavrin.dll)
if(EXISTS ${prefix}/bin/tavrin-host.exe)
  list(APPEND binaries ${prefix}/bin/tavrin-host.exe)
endif()
find_program(osslsigncode osslsigncode)
if(NOT osslsigncode)
  message(FATAL_ERROR "signing needs osslsigncode (scripts/setup installs it)")
endif()

# Whether a PE32+ file names a signature: the size of its certificate table, the fifth data
# directory of the optional header (168 bytes after the PE signature).
function(tavrin_signature_size binary out)
  file(READ ${binary} lfanew OFFSET 60 LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" lfanew "${lfanew}")
  math(EXPR at "0x${lfanew} + 24 + 112 + 4 * 8 + 4")
  file(READ ${binary} size OFFSET ${at} LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" size "${size}")
  math(EXPR size "0x${size}")
  set(${out} ${size} PARENT_SCOPE)
endfunction()

set(timestamp)
if(NOT timestamp_url STREQUAL "")
  set(timestamp -ts ${timestamp_url})
endif()
foreach(binary IN LISTS binaries)
  file(RELATIVE_PATH name ${prefix} ${binary})
  # An install copies the build's unsigned file anew; one already signed is never signed again.
  tavrin_signature_size(${binary} size)
  if(NOT size EQUAL 0)
    message(NOTICE "-- ${name} is signed already: left as it is")
    continue()
  endif()
  set(signed ${binary}.signed)
  file(REMOVE ${signed})
  execute_process(COMMAND ${osslsigncode} sign -pkcs12 ${certificate} -readpass ${password_file}
      -h sha256 -n Tavrin ${timestamp} -in ${binary} -out ${signed}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT code EQUAL 0)
    file(REMOVE ${signed})
    message(FATAL_ERROR "signing ${binary} failed (${code}):\n${out}")
  endif()
  file(RENAME ${signed} ${binary})
  if(timestamp)
    message(NOTICE "-- Signed ${name}, time-stamped by ${timestamp_url}")
  else()
    message(NOTICE "-- Signed ${name}, without a time stamp: TAVRIN_SIGN_TIMESTAMP_URL names no server")
  endif()
endforeach()
