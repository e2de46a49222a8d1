# Run by CPack on the staged files, before it zips them: signs Tavrin.dll and tavrin-host.exe
# with Authenticode when the environment names a certificate, and otherwise leaves the
# package unsigned and says so.
#   TAVRIN_SIGN_PKCS12          the certificate and its private key, a PKCS#12 file
#   TAVRIN_SIGN_PASSWORD_FILE   a file that holds the PKCS#12 file's password
#   TAVRIN_SIGN_TIMESTAMP_URL   optional: an RFC 3161 time-stamp server
# The password is handed over by file name only, so that it shows in no command line or log.
set(certificate "$ENV{TAVRIN_SIGN_PKCS12}")
set(password_file "$ENV{TAVRIN_SIGN_PASSWORD_FILE}")
set(timestamp_url "$ENV{TAVRIN_SIGN_TIMESTAMP_URL}")

if(certificate STREQUAL "")
  message(STATUS "Not signed: TAVRIN_SIGN_PKCS12 names no certificate, so the package is unsigned"
                 " (${CPACK_PACKAGE_FILE_NAME}.zip)")
  return()
endif()
if(NOT EXISTS "${certificate}")
  message(FATAL_ERROR "TAVRIN_SIGN_PKCS12 names no file: ${certificate}")
endif()
if(password_file STREQUAL "" OR NOT EXISTS "${password_file}")
  message(FATAL_ERROR "TAVRIN_SIGN_PASSWORD_FILE must name the file that holds the certificate's password")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*)
set(binaries ${staged})
list(FILTER binaries INCLUDE REGEX "/(Tavrin\\.dll|tavrin-host\\.exe)$")
if(NOT binaries)
  message(FATAL_ERROR "no Tavrin.dll or tavrin-host.exe to sign below ${CPACK_TEMPORARY_DIRECTORY}")
endif()
find_program(osslsigncode osslsigncode)
if(NOT osslsigncode)
  message(FATAL_ERROR "signing needs osslsigncode (scripts/setup installs it)")
endif()

set(timestamp)
if(NOT timestamp_url STREQUAL "")
  set(timestamp -ts ${timestamp_url})
endif()
foreach(binary IN LISTS binaries)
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
  file(RELATIVE_PATH name ${CPACK_TEMPORARY_DIRECTORY} ${binary})
  if(timestamp)
    message(STATUS "Signed ${name}, time-stamped by ${timestamp_url}")
  else()
    message(STATUS "Signed ${name}, without a time stamp: TAVRIN_SIGN_TIMESTAMP_URL names no server")
  endif()
endforeach()
