# Cross build for the board: Debian's AArch64 cross compiler against an
# arm64 root unpacked from Debian's archive (scripts/aarch64-root), programs
# run on this machine through qemu-aarch64 (scripts/aarch64-run), so that
# ctest runs every test as it runs natively.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

get_filename_component(_vornel_top "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The root is found once per configure and handed on to try_compile's inner
# projects, which read this file again. scripts/test names it in the
# environment; a cached one is kept while it is complete (a root made for a
# newer package list replaces it and removes the old one).
if(NOT "$ENV{VORNEL_AARCH64_ROOT}" STREQUAL "")
  set(_vornel_root "$ENV{VORNEL_AARCH64_ROOT}")
elseif(VORNEL_AARCH64_ROOT AND EXISTS "${VORNEL_AARCH64_ROOT}/.complete")
  set(_vornel_root "${VORNEL_AARCH64_ROOT}")
else()
  execute_process(COMMAND sh "${_vornel_top}/scripts/aarch64-root"
    OUTPUT_VARIABLE _vornel_root OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _vornel_root_status)
  if(NOT _vornel_root_status EQUAL 0)
    message(FATAL_ERROR "the arm64 root could not be made (scripts/aarch64-root)")
  endif()
endif()
if(NOT EXISTS "${_vornel_root}/.complete")
  message(FATAL_ERROR "${_vornel_root} is no complete arm64 root (scripts/aarch64-root makes it)")
endif()
set(VORNEL_AARCH64_ROOT "${_vornel_root}" CACHE PATH "arm64 root the AArch64 build uses" FORCE)
set(ENV{VORNEL_AARCH64_ROOT} "${VORNEL_AARCH64_ROOT}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORNEL_AARCH64_ROOT)

set(CMAKE_SYSROOT "${VORNEL_AARCH64_ROOT}")
set(CMAKE_FIND_ROOT_PATH "${VORNEL_AARCH64_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers from the root's own .pc files, paths prefixed by it.
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${VORNEL_AARCH64_ROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${VORNEL_AARCH64_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${VORNEL_AARCH64_ROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR "${_vornel_top}/scripts/aarch64-run;${VORNEL_AARCH64_ROOT}")
