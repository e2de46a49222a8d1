# Run by CPack before it packages: an unsigned zip says so in its name, so that it is never
# taken for the signed one (TavrinSign.cmake signs when TAVRIN_SIGN_PKCS12 names a certificate).
if("$ENV{TAVRIN_SIGN_PKCS12}" STREQUAL "" AND NOT CPACK_PACKAGE_FILE_NAME MATCHES "-unsigned$")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-unsigned")
endif()
