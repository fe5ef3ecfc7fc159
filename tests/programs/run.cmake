# Runs a program scalar (CUDACPU_LANES=0) and in lanes: both must end with
# PASS and print the same lines, and where the build has lanes, some launch
# of the lanes run must have taken them. With NVCC and SOURCE, it builds the
# program first, as a Makefile would: NVCC -arch=sm_75 -o PROGRAM SOURCE.
#   cmake -DPROGRAM=... -DLANES=W [-DNVCC=cudacpu-nvcc -DSOURCE=x.cu] -P run.cmake
cmake_minimum_required(VERSION 3.20)
if(NVCC)
  execute_process(COMMAND ${NVCC} -arch=sm_75 -o ${PROGRAM} ${SOURCE} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NVCC} -arch=sm_75 -o ${PROGRAM} ${SOURCE}: status ${rc}\n${out}")
  endif()
endif()
foreach(lanes 0 1)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env CUDACPU_LANES=${lanes} CUDACPU_TRACE=1 ${PROGRAM}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out_${lanes} ERROR_VARIABLE trace_${lanes})
  if(NOT rc EQUAL 0 OR NOT out_${lanes} MATCHES "\nPASS\n$")
    message(FATAL_ERROR "CUDACPU_LANES=${lanes}: status ${rc}\n${out_${lanes}}${trace_${lanes}}")
  endif()
endforeach()
if(NOT out_0 STREQUAL out_1)
  message(FATAL_ERROR "the lanes printed otherwise than the scalar path:\nscalar:\n${out_0}lanes:\n${out_1}")
endif()
if(LANES GREATER 0 AND NOT trace_1 MATCHES ", lanes [0-9]+")
  message(FATAL_ERROR "no launch took the lanes:\n${trace_1}")
endif()
message(STATUS "${out_1}")
