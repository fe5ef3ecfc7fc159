# Lock-step lanes for the CPU backend (cpu/include/cudacpu/lanes.h): every
# unit that defines kernels is compiled a second time by clang++-14 to LLVM
# IR, where the lane pass (cpu/lanes/) makes a W-lane variant of each kernel;
# the variants become an object of their own, and the unit itself includes
# the pass's registrations at its end. Without clang++-14, opt-14 and
# llvm-config-14, or in a sanitized build (the lane objects would not be
# instrumented), every kernel runs scalar, as configure says.
#
#   target_kernel_sources(<target> [FRONTEND] <source>...)
#
# adds sources that may define kernels to target, with their lanes. With
# FRONTEND, each .cu source is first rewritten by the source front end
# (cpu/frontend/: its <<<>>> launches and extern __shared__ declarations,
# with cuda_runtime.h included first as nvcc includes it), and both compiles
# take the rewritten text.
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
set(_lanes_flags -std=c++17 ${_user_target_flags} ${cxx_flags} -fPIE)

set(_lane_compile ${CMAKE_CURRENT_LIST_DIR}/LaneCompile.cmake)

function(target_kernel_sources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FRONTEND" "" "")
  foreach(source IN LISTS arg_UNPARSED_ARGUMENTS)
    get_filename_component(path ${source} ABSOLUTE)
    get_filename_component(ext ${source} EXT)
    get_filename_component(stem ${source} NAME_WE)
    string(MAKE_C_IDENTIFIER "${target}_${stem}" unit)
    set(wrapper ${PROJECT_BINARY_DIR}/cpu_units/${unit}.cpp)
    set(depends ${path})
    file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${path})
    if(arg_FRONTEND AND ext STREQUAL ".cu")
      set(rewritten ${PROJECT_BINARY_DIR}/cpu_units/${unit}.frontend.cpp)
      add_custom_command(
        OUTPUT ${rewritten}
        COMMAND cudacpu_frontend ${path} ${rewritten}
        DEPENDS ${path} cudacpu_frontend
        COMMENT "Front end of ${shown} for ${target}"
        VERBATIM)
      target_sources(${target} PRIVATE ${rewritten})
      set_source_files_properties(${rewritten} PROPERTIES HEADER_FILE_ONLY ON)
      set(path ${rewritten})
      set(depends ${rewritten})
    endif()
    if(NOT CUDACPU_LANE_WIDTH)
      # A .cu source goes through a unit of its own, so that the same file
      # can also belong to a CUDA target.
      if(ext STREQUAL ".cu")
        file(CONFIGURE OUTPUT ${wrapper} CONTENT "#include \"${path}\"\n")
        target_sources(${target} PRIVATE ${wrapper})
        set_source_files_properties(${wrapper} PROPERTIES OBJECT_DEPENDS "${depends}")
      else()
        target_sources(${target} PRIVATE ${source})
      endif()
      continue()
    endif()

    set(dir ${CMAKE_CURRENT_BINARY_DIR}/lanes)
    set(object ${dir}/${unit}.lanes.o)
    set(include ${dir}/${unit}.inc)
    set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    file(MAKE_DIRECTORY ${dir})
    add_custom_command(
      OUTPUT ${include} ${object}
      BYPRODUCTS ${dir}/${unit}.lane.bc ${dir}/${unit}.lanes.bc
      COMMAND ${CMAKE_COMMAND} -P ${_lane_compile} -- ${path} ${unit} ${CUDACPU_LANE_WIDTH} ${include} ${object}
              ${CUDACPU_CLANGXX_14} ${CUDACPU_OPT_14} $<TARGET_FILE:cudacpu_lanes_pass> ${_lanes_flags} ${_lanes_ndebug}
              "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
              "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
      DEPENDS ${depends} ${_lane_compile} cudacpu_lanes_pass
      DEPFILE ${include}.d
      COMMENT "Lane compile of ${shown} for ${target}"
      COMMAND_EXPAND_LISTS VERBATIM)
    file(CONFIGURE OUTPUT ${wrapper} CONTENT "#include \"${path}\"\n#include \"${include}\"\n")
    set_source_files_properties(${wrapper} PROPERTIES OBJECT_DEPENDS "${include};${depends}")
    set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT ON GENERATED ON)
    target_sources(${target} PRIVATE ${wrapper} ${include} ${object})
  endforeach()
endfunction()
