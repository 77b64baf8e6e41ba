# Fails unless the module exports exactly the three PKCS#11 entry points.
# Called as: cmake -DMODULE=<file> -DTOOL=<nm or objdump> -DKIND=<elf|pe> -P check_exports.cmake

# The names in the tool's rows that match row_re, each with lead_re removed.
function(names_in text row_re lead_re out_var)
  string(REGEX MATCHALL "${row_re}" rows "${text}")
  set(names)
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "${lead_re}" "" name "${row}")
    list(APPEND names ${name})
  endforeach()
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

if(KIND STREQUAL "pe")
  execute_process(COMMAND ${TOOL} -p ${MODULE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  # The export name table lists "[ordinal] name" rows up to the next blank line.
  string(FIND "${out}" "[Ordinal/Name Pointer] Table" at)
  if(at EQUAL -1)
    set(out "")
  else()
    string(SUBSTRING "${out}" ${at} -1 out)
    string(FIND "${out}" "\n\n" end)
    if(NOT end EQUAL -1)
      string(SUBSTRING "${out}" 0 ${end} out)
    endif()
  endif()
  names_in("${out}" "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_@]*" "^\\[ *[0-9]+\\] " names)
else()
  execute_process(COMMAND ${TOOL} -D --defined-only ${MODULE} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  names_in("${out}" "[0-9a-f]+ [TtDdBbRrVvWwiu] [^\n]+" "^[0-9a-f]+ . " names)
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} failed on ${MODULE}")
endif()
list(SORT names)
set(want C_GetFunctionList C_GetInterface C_GetInterfaceList)
if(NOT names STREQUAL want)
  message(FATAL_ERROR "exported symbols: '${names}', expected '${want}'")
endif()
message(STATUS "exports: ${names}")

# The Windows module links WinSCard: only the ANSI entry points and the two
# send PCIs it calls, nothing that no path of the module reaches.
if(KIND STREQUAL "pe")
  execute_process(COMMAND ${TOOL} -p ${MODULE} OUTPUT_VARIABLE imp)
  string(REGEX MATCH "DLL Name: [Ww][Ii][Nn][Ss][Cc][Aa][Rr][Dd]\\.dll\n[^\n]*\n(([^\n]+\n)*)" block "${imp}")
  names_in("${CMAKE_MATCH_1}" "[0-9]+  [A-Za-z_][A-Za-z0-9_]*" "^[0-9]+  " imports)
  list(SORT imports)
  set(want_imports SCardConnectA SCardDisconnect SCardEstablishContext SCardListReadersA
      SCardReleaseContext SCardStatusA SCardTransmit g_rgSCardT0Pci g_rgSCardT1Pci)
  if(NOT imports STREQUAL want_imports)
    message(FATAL_ERROR "WinSCard imports: '${imports}', expected '${want_imports}'")
  endif()
  message(STATUS "WinSCard imports: ${imports}")
endif()

# The Linux module binds PC/SC at run time: nothing of it may be linked in.
if(NOT KIND STREQUAL "pe" AND READELF)
  execute_process(COMMAND ${READELF} -d ${MODULE} OUTPUT_VARIABLE dyn)
  if(dyn MATCHES "NEEDED[^\n]*pcsclite")
    message(FATAL_ERROR "the module links the PC/SC library")
  endif()
endif()
