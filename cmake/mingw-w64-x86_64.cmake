# Cross-compiles for 64-bit Windows with clang and lld, so that each shipped binary gets a PDB
# (what Windows debuggers read) beside its DWARF. Headers and libraries are Debian's MinGW-w64,
# and the C++ library is the posix flavour of GCC's, so that std::thread and std::mutex work;
# tests run under Wine through the emulator script.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# Debian's clang 16 from its own folder, so that -fuse-ld=lld finds lld 16 beside it rather
# than the default lld in /usr/bin.
set(TAVRIN_LLVM_BIN /usr/lib/llvm-16/bin)
set(CMAKE_C_COMPILER ${TAVRIN_LLVM_BIN}/clang)
set(CMAKE_CXX_COMPILER ${TAVRIN_LLVM_BIN}/clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
foreach(tool AR RANLIB OBJCOPY OBJDUMP ADDR2LINE DLLTOOL NM STRIP)
  string(TOLOWER ${tool} name)
  set(CMAKE_${tool} x86_64-w64-mingw32-${name} CACHE FILEPATH "")
endforeach()
set(CMAKE_SYSROOT /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# clang does not recognise GCC's "12-posix" folder as a GCC installation: it is named here.
execute_process(COMMAND x86_64-w64-mingw32-gcc-posix -print-libgcc-file-name
  OUTPUT_VARIABLE tavrin_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(tavrin_gcc_dir ${tavrin_libgcc} DIRECTORY)
set(tavrin_cxx_include ${tavrin_gcc_dir}/include/c++)
# GCC's libraries keep thread-local variables (std::call_once's among them) in emulated TLS.
set(CMAKE_C_FLAGS_INIT "-femulated-tls")
set(CMAKE_CXX_FLAGS_INIT "-femulated-tls -stdlib++-isystem ${tavrin_cxx_include} -stdlib++-isystem ${tavrin_cxx_include}/x86_64-w64-mingw32 -stdlib++-isystem ${tavrin_cxx_include}/backward")
# Without -static the posix flavour imports libwinpthread-1.dll, and -pthread links it.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -static -pthread -L${tavrin_gcc_dir}")
endforeach()
