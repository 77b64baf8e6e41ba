# Runs a real PKCS#11 host against the module and checks its output.
#   cmake -DCMD="tool;arg;..." -DEXPECT="regex;regex" -P run_host_tool.cmake
execute_process(COMMAND ${CMD} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message(STATUS "${out}${err}")
foreach(re IN LISTS EXPECT)
  if(NOT "${out}${err}" MATCHES "${re}")
    message(FATAL_ERROR "output does not match '${re}' (exit ${rc})")
  endif()
endforeach()
