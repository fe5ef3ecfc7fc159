# Lock-step lanes for the CPU backend (cpu/include/cudacpu/lanes.h): every
# unit that defines kernels is compiled a second time by clang++-14 to LLVM
# IR, where the lane pass (cpu/lanes/) makes a W-lane variant of each kernel;
# the variants become an object of their own, and the unit itself includes
# the pass's registrations at its end. Without clang++-14, opt-14 and
# llvm-config-14, or in a sanitized build (the lane objects would not be
# instrumented), every kernel runs scalar, as configure says.
#
# target_kernel_sources (cmake/KernelSources.cmake) adds a target's sources
# with their lanes, from what this file finds.
option(MATRIX_BENCHMARK_LANES "Run the CPU backend's kernels in lock-step SIMD lanes where clang and LLVM 14 are found"
       ON)

set(CUDACPU_LANE_WIDTH 0)
set(_lanes_off "")
set(_lanes_unused OFF)
# A CUDA build of the tools uses the CPU backend for its tests alone.
set(_lanes_for "")
if(MATRIX_BENCHMARK_BACKEND_USED STREQUAL "cuda")
  set(_lanes_for "; the tools are built for CUDA, and only the CPU backend's own tests run on it")
endif()
if(MATRIX_BENCHMARK_BACKEND_USED STREQUAL "cuda" AND NOT MATRIX_BENCHMARK_TESTS)
  set(_lanes_unused ON)
elseif(MATRIX_BENCHMARK_SANITIZE)
  set(_lanes_off "the build is sanitized, and the lane objects would not be instrumented")
elseif(NOT MATRIX_BENCHMARK_LANES)
  set(_lanes_off "MATRIX_BENCHMARK_LANES is OFF")
else()
  find_program(CUDACPU_CLANGXX_14 clang++-14)
  find_program(CUDACPU_OPT_14 opt-14)
  find_program(CUDACPU_LLVM_CONFIG_14 llvm-config-14)
  set(_missing "")
  foreach(tool CUDACPU_CLANGXX_14 CUDACPU_OPT_14 CUDACPU_LLVM_CONFIG_14)
    if(NOT ${tool} OR NOT EXISTS "${${tool}}")
      string(REGEX REPLACE "CUDACPU_(.*)_14" "\\1" name ${tool})
      string(TOLOWER ${name} name)
      string(REPLACE "_" "-" name ${name})
      string(REPLACE "clangxx" "clang++" name ${name})
      list(APPEND _missing ${name}-14)
    endif()
  endforeach()
  if(_missing)
    list(JOIN _missing ", " _missing)
    set(_lanes_off "${_missing} not found (apt-get install clang-14 llvm-14-dev)")
  endif()
endif()

# The scalar compile's target flags (-march, -mtune, -mno-avx512f...), the
# user's CMAKE_CXX_FLAGS before the project's as on its command line, are
# the lane compile's too, and W follows from them.
separate_arguments(_user_target_flags UNIX_COMMAND "${user_cxx_flags}")
list(FILTER _user_target_flags INCLUDE REGEX "^-m")
set(_arch_flags ${_user_target_flags} ${cxx_flags})
list(FILTER _arch_flags INCLUDE REGEX "^-m")

if(NOT _lanes_off AND NOT _lanes_unused)
  # W from what the target flags enable, as clang sees them.
  execute_process(COMMAND ${CUDACPU_CLANGXX_14} ${_arch_flags} -dM -E -x c++ /dev/null
                  OUTPUT_VARIABLE _macros RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    set(_lanes_off "${CUDACPU_CLANGXX_14} does not run")
  elseif(_macros MATCHES "#define __AVX512F__ 1")
    set(CUDACPU_LANE_WIDTH 16)
    set(_isa AVX-512F)
  elseif(_macros MATCHES "#define __AVX2__ 1")
    set(CUDACPU_LANE_WIDTH 8)
    set(_isa AVX2)
  else()
    set(CUDACPU_LANE_WIDTH 4)
    set(_isa SSE2)
  endif()
endif()

if(_lanes_unused)
  message(STATUS "lanes: none, the tools are built for CUDA and no test runs the CPU backend")
elseif(NOT _lanes_off)
  execute_process(COMMAND ${CUDACPU_LLVM_CONFIG_14} --includedir OUTPUT_VARIABLE _llvm_include
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  # LLVM's headers and the definitions they expect; the plugin runs inside
  # opt-14, which resolves LLVM's symbols for it.
  add_library(cudacpu_llvm INTERFACE)
  target_include_directories(cudacpu_llvm SYSTEM INTERFACE ${_llvm_include})
  target_compile_definitions(cudacpu_llvm INTERFACE _GNU_SOURCE __STDC_CONSTANT_MACROS __STDC_FORMAT_MACROS
                                                    __STDC_LIMIT_MACROS)
  target_compile_options(cudacpu_llvm INTERFACE -fno-exceptions)
  add_subdirectory(${PROJECT_SOURCE_DIR}/cpu/lanes ${PROJECT_BINARY_DIR}/cpu/lanes)
  if(NOT TARGET cudacpu_lanes_pass)
    message(FATAL_ERROR "cpu/lanes/CMakeLists.txt must define the target cudacpu_lanes_pass")
  endif()
  message(STATUS "lanes: W=${CUDACPU_LANE_WIDTH} (${_isa}), ${CUDACPU_CLANGXX_14}, ${CUDACPU_OPT_14}${_lanes_for}")
else()
  message(STATUS "lanes: off, ${_lanes_off}: kernels run scalar${_lanes_for}")
endif()

# The lane compile has the target flags and the project's own (cxx_flags: no
# contraction, no fast math), as the scalar compile has.
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(_lanes_ndebug -DNDEBUG)
else()
  set(_lanes_ndebug "")
endif()
# File names as the scalar compile has them (-fmacro-prefix-map, above),
# which a block's primitives report (__builtin_FILE).
set(_lanes_flags -std=c++17 ${_user_target_flags} ${cxx_flags} -fPIE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

# What target_kernel_sources reads, wherever it is called from: this
# project, one that adds it as a subdirectory, or one that finds it
# installed (cmake/CudaCpuConfig.cmake.in sets the same).
set_property(GLOBAL PROPERTY CUDACPU_LANE_WIDTH ${CUDACPU_LANE_WIDTH})
set_property(GLOBAL PROPERTY CUDACPU_FRONTEND cudacpu_frontend)
set_property(GLOBAL PROPERTY CUDACPU_LANE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/LaneCompile.cmake)
set_property(GLOBAL PROPERTY CUDACPU_LANE_FLAGS ${_lanes_flags})
if(CUDACPU_LANE_WIDTH)
  set_property(GLOBAL PROPERTY CUDACPU_LANE_TOOLS ${CUDACPU_CLANGXX_14} ${CUDACPU_OPT_14}
                                                  $<TARGET_FILE:cudacpu_lanes_pass>)
  set_property(GLOBAL PROPERTY CUDACPU_LANE_DEPENDS cudacpu_lanes_pass)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/KernelSources.cmake)
