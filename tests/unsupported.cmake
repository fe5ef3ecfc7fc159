# Compiles one case of unsupported.cu, which must fail with its message.
#   cmake -DCOMPILER=... -DSOURCE=... -DCASE=... -DMESSAGE=... -DINCLUDES=a;b -P unsupported.cmake
set(flags "")
foreach(dir IN LISTS INCLUDES)
  list(APPEND flags -I${dir})
endforeach()
execute_process(COMMAND ${COMPILER} -std=c++17 -fsyntax-only -x c++ -DCASE_${CASE}=1 ${flags} ${SOURCE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "case ${CASE} compiled; it must fail, naming the feature")
endif()
string(FIND "${out}" "${MESSAGE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "case ${CASE} failed without saying '${MESSAGE}':\n${out}")
endif()
