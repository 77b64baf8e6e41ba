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

# Device protocol constants shared by the module and the device emulator.
# The default channel key is fixed by the devices; the header
# include/tolvex/device_protocol.h holds its value, and this setting only
# overrides it (32 hex digits) for devices built with another one.
set(TOLVEX_DEFAULT_CHANNEL_KEY "" CACHE STRING
    "Default channel key as 32 hex digits (empty: the value in device_protocol.h)")
# The root public key that device certificates are checked against: 64 bytes
# (X then Y, big-endian) as 128 hex digits. Without one the module fails
# closed and refuses every device certificate. It is compiled in on purpose:
# there is no run-time way to change it.
set(TOLVEX_ROOT_PUBLIC_KEY "" CACHE STRING
    "Root public key of device certificates, 128 hex digits (empty: refuse all)")

# Turns a hex string into a C initializer list ("0x01,0x02,...").
function(tolvex_hex_to_c_list hex out_var)
  string(LENGTH "${hex}" len)
  set(list "")
  math(EXPR last "${len} - 2")
  foreach(i RANGE 0 ${last} 2)
    string(SUBSTRING "${hex}" ${i} 2 byte)
    string(APPEND list "0x${byte},")
  endforeach()
  string(REGEX REPLACE ",$" "" list "${list}")
  set(${out_var} "${list}" PARENT_SCOPE)
endfunction()

function(tolvex_check_hex name value digits)
  string(LENGTH "${value}" len)
  if(NOT len EQUAL ${digits} OR NOT value MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR "${name} must be exactly ${digits} hex digits")
  endif()
endfunction()

add_library(tolvex_protocol INTERFACE)
target_include_directories(tolvex_protocol INTERFACE ${CMAKE_SOURCE_DIR}/include)
if(TOLVEX_DEFAULT_CHANNEL_KEY)
  tolvex_check_hex(TOLVEX_DEFAULT_CHANNEL_KEY "${TOLVEX_DEFAULT_CHANNEL_KEY}" 32)
  tolvex_hex_to_c_list("${TOLVEX_DEFAULT_CHANNEL_KEY}" dck_list)
  target_compile_definitions(tolvex_protocol INTERFACE "TOLVEX_DEFAULT_CHANNEL_KEY_BYTES=${dck_list}")
endif()

# The development key pair for device certificates is generated in the build
# tree (never committed); the test module and the device emulator use it.
find_program(TOLVEX_OPENSSL_CLI NAMES openssl)
set(TOLVEX_DEV_ROOT_DIR ${CMAKE_BINARY_DIR}/dev-root)
