# 32-bit x86 Linux with the GCC 12 toolchain that scripts/setup.sh builds over Debian 11's C library (2.31),
# so that the programs start on that distribution and every later one, not only on the build machine's.

# A build folder includes the toolchain file it was first configured with on every later run. One that now asks
# for another (the sanitized build's, first configured when this file named the machine's own compiler) gets that.
# Compared as real paths: CMake spells this file through the current folder, which may be a symbolic link.
if(CMAKE_TOOLCHAIN_FILE)
  file(REAL_PATH "${CMAKE_TOOLCHAIN_FILE}" _wanted)
  file(REAL_PATH "${CMAKE_CURRENT_LIST_FILE}" _this)
  if(NOT _wanted STREQUAL _this)
    include("${CMAKE_TOOLCHAIN_FILE}")
    return()
  endif()
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

# The dependency folder, as in CMakeLists.txt; test projects of CMake's checks get it too.
if(NOT MOVRIK_DEPS)
  if(DEFINED ENV{MOVRIK_DEPS} AND NOT "$ENV{MOVRIK_DEPS}" STREQUAL "")
    set(MOVRIK_DEPS "$ENV{MOVRIK_DEPS}")
  else()
    set(MOVRIK_DEPS "$ENV{HOME}/.cache/movrik")
  endif()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MOVRIK_DEPS)

set(_toolchain "${MOVRIK_DEPS}/toolchain")
if(NOT EXISTS "${_toolchain}/bin/i686-linux-gnu-g++")
  message(FATAL_ERROR "${_toolchain}/bin/i686-linux-gnu-g++ is missing; run scripts/setup.sh")
endif()
set(CMAKE_C_COMPILER "${_toolchain}/bin/i686-linux-gnu-gcc")
set(CMAKE_CXX_COMPILER "${_toolchain}/bin/i686-linux-gnu-g++")
set(CMAKE_ASM_COMPILER "${_toolchain}/bin/i686-linux-gnu-gcc")
# Only the sysroot and the dependency prefix: nothing of this machine's own libraries or headers.
set(CMAKE_FIND_ROOT_PATH "${_toolchain}/sysroot" "${MOVRIK_DEPS}/linux-i386")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${MOVRIK_DEPS}/linux-i386/lib/pkgconfig")

# CMake keeps the compiler that a build folder was first configured with: a folder configured with another
# one (the machine's own, when this file named it) has it looked up again.
set(_detected "${CMAKE_BINARY_DIR}/CMakeFiles/${CMAKE_VERSION}/CMakeCXXCompiler.cmake")
if(EXISTS "${_detected}")
  file(STRINGS "${_detected}" _detected_compiler REGEX "^set\\(CMAKE_CXX_COMPILER \"")
  if(NOT _detected_compiler MATCHES "/toolchain/bin/i686-linux-gnu-g\\+\\+\"")
    message(STATUS "${CMAKE_BINARY_DIR} was configured with another compiler: looking it up again")
    file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/CMakeFiles/${CMAKE_VERSION}")
  endif()
endif()
