#   target_kernel_sources(<target> [FRONTEND] <source>...)
#
# adds sources that may define kernels to target, with their lanes (the lane
# build of each unit, cmake/LaneCompile.cmake, whose variants' include the
# unit itself takes at its end). With FRONTEND, each .cu source is first
# rewritten by the source front end (cpu/frontend/: its <<<>>> launches,
# kernels' companions and extern __shared__ declarations, with nvcc's macros
# and cuda_runtime.h first), and both compiles take the rewritten text. It
# reads the global properties that cmake/Lanes.cmake, or an installed
# CudaCpuConfig.cmake, sets: CUDACPU_LANE_WIDTH (0: no lanes),
# CUDACPU_LANE_TOOLS (clang++, opt, the pass), CUDACPU_LANE_FLAGS,
# CUDACPU_LANE_DEPENDS, CUDACPU_LANE_SCRIPT and CUDACPU_FRONTEND.
function(target_kernel_sources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "FRONTEND" "" "")
  get_property(width GLOBAL PROPERTY CUDACPU_LANE_WIDTH)
  get_property(tools GLOBAL PROPERTY CUDACPU_LANE_TOOLS)
  get_property(flags GLOBAL PROPERTY CUDACPU_LANE_FLAGS)
  get_property(lane_depends GLOBAL PROPERTY CUDACPU_LANE_DEPENDS)
  get_property(script GLOBAL PROPERTY CUDACPU_LANE_SCRIPT)
  get_property(frontend GLOBAL PROPERTY CUDACPU_FRONTEND)
  if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    list(APPEND flags -DNDEBUG)
  endif()
  if(width)
    # The target's compiles go through the launcher that takes a unit's
    # registrations or their fallbacks (cmake/LaneUnitCompile.sh), before
    # any launcher of the user's own.
    get_filename_component(script_dir ${script} DIRECTORY)
    get_property(launcher TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER)
    if(NOT launcher MATCHES "LaneUnitCompile[.]sh")
      set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER sh ${script_dir}/LaneUnitCompile.sh ${launcher})
    endif()
  endif()
  # The compiler's own search list, where installed libraries' headers are
  # found as the program's are (cpu/frontend/headers.h).
  list(TRANSFORM CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES PREPEND --implicit= OUTPUT_VARIABLE implicit)
  foreach(source IN LISTS arg_UNPARSED_ARGUMENTS)
    get_filename_component(path ${source} ABSOLUTE)
    get_filename_component(ext ${source} EXT)
    get_filename_component(stem ${source} NAME_WE)
    string(MAKE_C_IDENTIFIER "${target}_${stem}" unit)
    set(wrapper ${PROJECT_BINARY_DIR}/cpu_units/${unit}.cpp)
    set(depends ${path})
    file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${path})
    set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    if(arg_FRONTEND AND ext STREQUAL ".cu")
      set(rewritten ${PROJECT_BINARY_DIR}/cpu_units/${unit}.frontend.cpp)
      add_custom_command(
        OUTPUT ${rewritten}
        COMMAND ${frontend} "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>" ${implicit} ${path} ${rewritten}
        DEPENDS ${path} ${frontend}
        DEPFILE ${rewritten}.d
        COMMENT "Front end of ${shown} for ${target}"
        COMMAND_EXPAND_LISTS VERBATIM)
      target_sources(${target} PRIVATE ${rewritten})
      set_source_files_properties(${rewritten} PROPERTIES HEADER_FILE_ONLY ON)
      set(path ${rewritten})
      set(depends ${rewritten})
    endif()
    if(NOT width)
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
    set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    file(MAKE_DIRECTORY ${dir})
    add_custom_command(
      OUTPUT ${include} ${object}
      BYPRODUCTS ${dir}/${unit}.lane.bc ${dir}/${unit}.lanes.bc
      COMMAND ${CMAKE_COMMAND} -P ${script} -- ${path} ${unit} ${width} ${include} ${object} ${tools} ${flags}
              "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
              "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
      DEPENDS ${depends} ${script} ${lane_depends}
      DEPFILE ${include}.d
      COMMENT "Lane compile of ${shown} for ${target}"
      COMMAND_EXPAND_LISTS VERBATIM)
    file(CONFIGURE OUTPUT ${wrapper} CONTENT "#include \"${path}\"\n#include \"${include}\"\n")
    set_source_files_properties(${wrapper} PROPERTIES OBJECT_DEPENDS "${include};${depends}")
    set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT ON GENERATED ON)
    target_sources(${target} PRIVATE ${wrapper} ${include} ${object})
    # An object library's $<TARGET_OBJECTS> leaves its external objects out.
    set_property(TARGET ${target} APPEND PROPERTY CUDACPU_LANE_OBJECTS ${object})
  endforeach()
endfunction()
