# Third-party pieces of the module. Linux takes them from Debian packages;
# the Windows cross build from the prefix that scripts/windows-deps.sh fills
# (TOLVEX_WIN_DEPS_PREFIX). Everything is linked statically and exports
# nothing from the module.
find_package(Threads REQUIRED)

if(WIN32)
  set(TOLVEX_WIN_DEPS_PREFIX "" CACHE PATH "Prefix with Mbed TLS and nlohmann-json for Windows")
  set(_tolvex_dep_hints HINTS ${TOLVEX_WIN_DEPS_PREFIX} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  find_path(TOLVEX_MBEDTLS_INCLUDE_DIR mbedtls/asn1.h PATH_SUFFIXES include ${_tolvex_dep_hints})
  find_library(TOLVEX_MBEDCRYPTO_LIBRARY NAMES libmbedcrypto.a PATH_SUFFIXES lib ${_tolvex_dep_hints})
  find_path(TOLVEX_JSON_INCLUDE_DIR nlohmann/json.hpp PATH_SUFFIXES include ${_tolvex_dep_hints})
else()
  find_path(TOLVEX_MBEDTLS_INCLUDE_DIR mbedtls/asn1.h)
  # The static archive is built position-independent by Debian.
  find_library(TOLVEX_MBEDCRYPTO_LIBRARY NAMES libmbedcrypto.a mbedcrypto)
  find_path(TOLVEX_JSON_INCLUDE_DIR nlohmann/json.hpp)
  # PC/SC Lite's headers give the types of the entry points bound at run
  # time; the module never links the library.
  find_path(TOLVEX_PCSC_INCLUDE_DIR winscard.h PATH_SUFFIXES PCSC)
  if(NOT TOLVEX_PCSC_INCLUDE_DIR)
    message(FATAL_ERROR "PC/SC Lite headers not found (Debian: libpcsclite-dev). Run scripts/setup.sh.")
  endif()
endif()

if(NOT TOLVEX_MBEDTLS_INCLUDE_DIR OR NOT TOLVEX_MBEDCRYPTO_LIBRARY)
  message(FATAL_ERROR "Mbed TLS 2.28 not found (Debian: libmbedtls-dev; Windows: "
                      "scripts/windows-deps.sh and -DTOLVEX_WIN_DEPS_PREFIX). Run scripts/setup.sh.")
endif()
if(NOT TOLVEX_JSON_INCLUDE_DIR)
  message(FATAL_ERROR "nlohmann-json not found (Debian: nlohmann-json3-dev). Run scripts/setup.sh.")
endif()

add_library(tolvex_deps INTERFACE)
target_include_directories(tolvex_deps SYSTEM INTERFACE ${TOLVEX_MBEDTLS_INCLUDE_DIR}
                                                        ${TOLVEX_JSON_INCLUDE_DIR})
if(TOLVEX_PCSC_INCLUDE_DIR)
  target_include_directories(tolvex_deps SYSTEM INTERFACE ${TOLVEX_PCSC_INCLUDE_DIR})
endif()
target_link_libraries(tolvex_deps INTERFACE ${TOLVEX_MBEDCRYPTO_LIBRARY})
