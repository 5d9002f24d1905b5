# Static third-party libraries, built by scripts/setup.sh into MOVRIK_DEPS_PREFIX
# (on Linux, Mbed TLS, opus and zlib come from Debian's i386 archives).
function(movrik_static_lib name file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing; run scripts/setup.sh")
  endif()
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${file}")
endfunction()

if(WIN32)
  set(_libdir "${MOVRIK_DEPS_PREFIX}/lib")
  movrik_static_lib(dep_z /usr/i686-w64-mingw32/lib/libz.a)
else()
  set(_libdir /usr/lib/i386-linux-gnu)
  movrik_static_lib(dep_z ${_libdir}/libz.a)
endif()
movrik_static_lib(dep_mbedtls ${_libdir}/libmbedtls.a)
movrik_static_lib(dep_mbedx509 ${_libdir}/libmbedx509.a)
movrik_static_lib(dep_mbedcrypto ${_libdir}/libmbedcrypto.a)
movrik_static_lib(dep_opus ${_libdir}/libopus.a)
movrik_static_lib(dep_curl ${MOVRIK_DEPS_PREFIX}/lib/libcurl.a)

add_library(movrik_deps INTERFACE)
target_include_directories(movrik_deps SYSTEM INTERFACE "${MOVRIK_DEPS_PREFIX}/include")
target_compile_definitions(movrik_deps INTERFACE CURL_STATICLIB)
target_link_libraries(movrik_deps INTERFACE
  dep_curl dep_mbedtls dep_mbedx509 dep_mbedcrypto dep_z dep_opus)
if(WIN32)
  # opus is built with stack protection, which mingw keeps in libssp.
  target_link_libraries(movrik_deps INTERFACE ws2_32 crypt32 bcrypt advapi32 synchronization ssp)
else()
  target_link_libraries(movrik_deps INTERFACE dl pthread m)
endif()
