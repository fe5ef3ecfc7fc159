# The lane build of one unit, the one sequence that both the CMake build
# (cmake/Lanes.cmake) and cudacpu-nvcc (cpu/driver/) run: the unit to LLVM
# IR by clang++-14, the lane pass over it by opt-14 (the variants and the
# include that registers them), and the variants to an object.
#
#   cmake -P LaneCompile.cmake -- <source> <unit> <width> <include> <object> <clang++> <opt> <plugin> <argument>...
#
# The arguments are the unit's compile flags (target flags, -std, -I, -D);
# the lane compile's own are here. <include>.d is the depfile, for <include>.
# A unit that defines no kernel (none of its preprocessed text carries
# __global__'s annotation) is compiled as an empty one: its full compile is
# most of a second, for no variant. (After --, cmake leaves the compiler's
# -D and -I arguments alone.)
math(EXPR _last "${CMAKE_ARGC} - 1")
set(_arguments "")
set(_object_arguments "")
foreach(i RANGE 12 ${_last})
  list(APPEND _arguments "${CMAKE_ARGV${i}}")
  # The variants' object needs the target flags, not the preprocessor's.
  if(NOT CMAKE_ARGV${i} MATCHES "^-[IDU]|^-fmacro-prefix-map=")
    list(APPEND _object_arguments "${CMAKE_ARGV${i}}")
  endif()
endforeach()
set(_source "${CMAKE_ARGV4}")
set(_unit "${CMAKE_ARGV5}")
set(_width "${CMAKE_ARGV6}")
set(_include "${CMAKE_ARGV7}")
set(_object "${CMAKE_ARGV8}")
set(_compiler "${CMAKE_ARGV9}")
set(_opt "${CMAKE_ARGV10}")
set(_plugin "${CMAKE_ARGV11}")
get_filename_component(_dir "${_object}" DIRECTORY)
set(_ir "${_dir}/${_unit}.lane.bc")
set(_variants "${_dir}/${_unit}.lanes.bc")

# The pass vectorises scalar IR across threads: clang's own vectorisers and
# unroller must not have worked on a kernel's loops before it (multiply's
# k-loop would come as gathers and a reduction), nor rework its output after.
# A kernel that prints runs scalar, and says that it calls printf, not the
# puts or fwrite that clang would make of it. Every call is convergent, as
# in a GPU compile: a barrier or warp function must not be copied into the
# two sides of a branch (jump threading would), where the lanes of a group
# would meet at two calls, each with some of them. The built-in indices are
# properties (cudacpu/lane_compile.h).
set(_lane_flags -x c++ -O2 -fno-vectorize -fno-slp-vectorize -fno-unroll-loops -fno-builtin-printf
                -fno-builtin-fprintf -Xclang -fconvergent-functions -fdeclspec -DCUDACPU_LANE_COMPILE=1)

execute_process(COMMAND ${_compiler} ${_lane_flags} ${_arguments} -E ${_source} -MD -MF ${_include}.d -MT ${_include}
                OUTPUT_VARIABLE _text RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the lane compile of ${_source} failed")
endif()
string(FIND "${_text}" "annotate(\"cudacpu.kernel\")" _at)
set(_unit_source "${_source}")
if(_at EQUAL -1)
  set(_unit_source /dev/null)
endif()
# A kernel on a lambda at namespace scope (auto kTriple = [](int v) {...})
# is named by its variable, decltype(kTriple), which only debug info tells
# the pass: where the pass asks for it (the include's first line), the unit
# is compiled again with -g, which changes no code, and the pass run again.
foreach(_debug "" -g)
  execute_process(COMMAND ${_compiler} ${_lane_flags} ${_debug} ${_arguments} -emit-llvm -c ${_unit_source} -o ${_ir}
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "the lane compile of ${_source} failed")
  endif()
  execute_process(COMMAND ${_opt} -load=${_plugin} -load-pass-plugin=${_plugin} -passes=cudacpu-lanes
                          -cudacpu-lanes-unit=${_unit} -cudacpu-lanes-width=${_width} -cudacpu-lanes-include=${_include}
                          ${_ir} -o ${_variants}
                  RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "the lane pass failed on ${_source}")
  endif()
  file(STRINGS ${_include} _first LIMIT_COUNT 1)
  if(NOT _first MATCHES "^// lambdas at namespace scope: compile with debug info")
    break()
  endif()
endforeach()
execute_process(COMMAND ${_compiler} -O2 ${_object_arguments} -Xclang -disable-llvm-passes -c ${_variants} -o ${_object}
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the lane variants of ${_source} did not compile")
endif()
