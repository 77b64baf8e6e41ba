# Makes the development root key pair of device certificates in the build
# tree: the private key as PEM for people, a C++ source with the public key
# for the development module, and an include file with the private scalar
# for the device emulator. Run once per build tree; an existing pair is kept.
#   cmake -DOPENSSL=<openssl> -DOUT=<dir> -P gen_dev_root_key.cmake
file(MAKE_DIRECTORY ${OUT})
set(pem ${OUT}/dev_root_key.pem)
if(NOT EXISTS ${pem})
  execute_process(COMMAND ${OPENSSL} ecparam -name prime256v1 -genkey -noout -out ${pem}
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl could not make the development root key")
  endif()
endif()
execute_process(COMMAND ${OPENSSL} ec -in ${pem} -text -noout
                OUTPUT_VARIABLE text ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "openssl could not read the development root key")
endif()
string(REGEX MATCH "priv:([0-9a-f: \n\t]+)pub:([0-9a-f: \n\t]+)" m "${text}")
set(priv_text "${CMAKE_MATCH_1}")
set(pub_text "${CMAKE_MATCH_2}")
string(REGEX REPLACE "[: \n\t]" "" priv "${priv_text}")
string(REGEX REPLACE "[: \n\t]" "" pub "${pub_text}")
# openssl prints the scalar without leading zero bytes, or with one extra
# zero byte when its top bit is set.
string(LENGTH "${priv}" plen)
while(plen LESS 64)
  set(priv "0${priv}")
  string(LENGTH "${priv}" plen)
endwhile()
math(EXPR skip "${plen} - 64")
string(SUBSTRING "${priv}" ${skip} 64 priv)
string(LENGTH "${pub}" publen)
if(NOT publen EQUAL 130 OR NOT pub MATCHES "^04")
  message(FATAL_ERROR "unexpected public key form from openssl")
endif()
string(SUBSTRING "${pub}" 2 128 pub)

function(to_list hex out)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," l "${hex}")
  string(REGEX REPLACE ",$" "" l "${l}")
  set(${out} "${l}" PARENT_SCOPE)
endfunction()
to_list("${priv}" priv_list)
to_list("${pub}" pub_list)

file(WRITE ${OUT}/dev_root_public.cpp.tmp
"// Generated in the build tree: the development root public key. Only the\n"
"// development module carries it.\n"
"#include \"tolvex/device_protocol.h\"\n\n"
"extern \"C\" const uint8_t tolvex_root_public_key[64] = {${pub_list}};\n"
"extern \"C\" const uint8_t tolvex_root_public_key_present = 1;\n")
file(WRITE ${OUT}/dev_root_private.inc.tmp
"// Generated in the build tree: the development root key pair (private\n"
"// scalar, then X and Y). For the device emulator only.\n"
"static const unsigned char kDevRootPrivate[32] = {${priv_list}};\n"
"static const unsigned char kDevRootPublic[64] = {${pub_list}};\n")
file(WRITE ${OUT}/dev_root_public.hex "${pub}\n")
foreach(f dev_root_public.cpp dev_root_private.inc)
  file(COPY_FILE ${OUT}/${f}.tmp ${OUT}/${f} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}/${f}.tmp)
endforeach()
