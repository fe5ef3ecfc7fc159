# The lane compile of one unit, to LLVM IR. A unit that defines no kernel
# (none of its preprocessed text carries __global__'s annotation) is
# compiled as an empty one: its full compile is most of a second, for no
# variant.
#
#   cmake -P LaneCompile.cmake -- <source> <unit.bc> <depfile> <clang++> <argument>...
#
# (after --, cmake leaves the compiler's -D and -I arguments alone)
math(EXPR _last "${CMAKE_ARGC} - 1")
set(_arguments "")
foreach(i RANGE 8 ${_last})
  list(APPEND _arguments "${CMAKE_ARGV${i}}")
endforeach()
set(_source "${CMAKE_ARGV4}")
set(_ir "${CMAKE_ARGV5}")
set(_depfile "${CMAKE_ARGV6}")
set(_compiler "${CMAKE_ARGV7}")

execute_process(COMMAND ${_compiler} ${_arguments} -E ${_source} -MD -MF ${_depfile} -MT ${_ir}
                OUTPUT_VARIABLE _text RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the lane compile of ${_source} failed")
endif()
string(FIND "${_text}" "annotate(\"cudacpu.kernel\")" _at)
if(_at EQUAL -1)
  set(_source /dev/null)
endif()
execute_process(COMMAND ${_compiler} ${_arguments} -emit-llvm -c ${_source} -o ${_ir} RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the lane compile of ${_source} failed")
endif()
