# Checks one kernel of the corpus with each CUDACPU_LANES value of MODES (0:
# scalar, 1: as built), at each worker count of WORKERS: every run must end with PASS
# and print the same lines, and where the build has lanes (LANES, the width,
# above 0), every launch of a run with them on must have taken them. The
# harness's timeout, not the backend, ends a run that hangs.
#   cmake -DPROGRAM=... -DKERNEL=... -DMODES=0;1 -DWORKERS=1;2;15 -DLANES=W -P check.cmake
cmake_minimum_required(VERSION 3.20)
set(first "")
foreach(lanes IN LISTS MODES)
  foreach(workers IN LISTS WORKERS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env CUDACPU_LANES=${lanes} CUDACPU_THREADS=${workers} CUDACPU_TRACE=1
                            ${PROGRAM} ${KERNEL}
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE trace TIMEOUT 120)
    if(NOT rc EQUAL 0 OR NOT out MATCHES "\nPASS\n$")
      message(FATAL_ERROR "${KERNEL}, CUDACPU_LANES=${lanes}, ${workers} workers: status ${rc}\n${out}${trace}")
    endif()
    if(lanes AND LANES GREATER 0)
      string(REGEX MATCHALL "ms, [^\n]*" launches "${trace}")
      foreach(launch IN LISTS launches)
        if(NOT launch MATCHES "^ms, lanes [0-9]+")
          message(FATAL_ERROR "${KERNEL}, ${workers} workers: a launch did not take the lanes:\n${trace}")
        endif()
      endforeach()
    endif()
    if(first STREQUAL "")
      set(first "${out}")
    elseif(NOT out STREQUAL first)
      message(FATAL_ERROR "${KERNEL}, CUDACPU_LANES=${lanes}, ${workers} workers printed otherwise:\n${out}first:\n${first}")
    endif()
  endforeach()
endforeach()
string(REGEX MATCHALL "ms, [^\n]*" paths "${trace}")
list(REMOVE_DUPLICATES paths)
message(STATUS "${out}paths as built: ${paths}")
