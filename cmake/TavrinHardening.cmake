# The hardening Debian gives its packages, on both builds: a stack protector on every function
# with a local array or an address taken, fortified string and stdio calls where the size of
# the destination is known, and natively full RELRO with every symbol bound at load and a
# position-independent tavrin-host. On Windows the stack protector and the fortified calls come
# from GCC's libssp, linked statically like the other run times; ASLR with high entropy and DEP
# are the linker's defaults there, and CET shadow-stack compatibility is asked for. The sanitizers bring their own checks of the same calls,
# and the fortified headers need optimisation: sanitizer and Debug builds leave
# _FORTIFY_SOURCE undefined.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>)
if(WIN32)
  # With it on the link line the driver links libssp, which holds the fortified calls too.
  # /cetcompat marks each binary compatible with CET shadow stacks, which Windows enforces
  # for the binaries that say so.
  add_link_options(-fstack-protector-strong -Wl,-Xlink=-cetcompat)
else()
  # With POSITION_INDEPENDENT_CODE, executables link with -pie once support is confirmed.
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  add_link_options(LINKER:-z,relro,-z,now)
endif()
if(NOT TAVRIN_SANITIZE AND NOT TAVRIN_FUZZ)
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
endif()
