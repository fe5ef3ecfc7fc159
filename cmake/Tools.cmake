# Every program built from the project's .cu sources, for either backend:
#
#   add_tool(NAME SOURCE file.cu BACKEND cpu|cuda [FLAGS flag...] [BUILD_INFO]
#            [EXTRA_SOURCES file...] [LINK_OPTIONS option...]
#            [OUTPUT_NAME name] [OUTPUT_DIRECTORY dir] [EXCLUDE_FROM_ALL])
#
# cpu: the host compiler against the CPU backend, through a generated unit
# that includes the source, so that the same file can also belong to a CUDA
# target, with its kernels' lanes (cmake/Lanes.cmake); cuda: nvcc, with the device math as the host's reference. FLAGS are
# the compile flags the program was built with, which BUILD_INFO embeds in
# its build record (cmake/BuildInfo.cmake).
function(add_tool name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "BUILD_INFO;EXCLUDE_FROM_ALL" "SOURCE;BACKEND;OUTPUT_NAME;OUTPUT_DIRECTORY"
                        "FLAGS;EXTRA_SOURCES;LINK_OPTIONS")
  if(arg_BACKEND STREQUAL "cpu")
    # One compile of a source, and one lane compile, for every program built
    # from it: the programs differ only in what is linked beside it.
    get_filename_component(path ${arg_SOURCE} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
    string(MAKE_C_IDENTIFIER "tool_${arg_SOURCE}" unit)
    if(NOT TARGET ${unit})
      add_library(${unit} OBJECT EXCLUDE_FROM_ALL)
      target_kernel_sources(${unit} ${path})
      target_link_libraries(${unit} PRIVATE cudacpu)
      target_include_directories(${unit} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tools)
    endif()
    get_target_property(lane_objects ${unit} CUDACPU_LANE_OBJECTS)
    if(NOT lane_objects)
      set(lane_objects "")
    endif()
    add_executable(${name} ${arg_EXTRA_SOURCES} $<TARGET_OBJECTS:${unit}> ${lane_objects})
    set_source_files_properties(${lane_objects} TARGET_DIRECTORY ${name} PROPERTIES EXTERNAL_OBJECT ON GENERATED ON)
    target_link_libraries(${name} PRIVATE cudacpu)
  elseif(arg_BACKEND STREQUAL "cuda")
    add_executable(${name} ${PROJECT_SOURCE_DIR}/${arg_SOURCE} ${arg_EXTRA_SOURCES})
    target_link_libraries(${name} PRIVATE cudacpu_math)
  else()
    message(FATAL_ERROR "add_tool(${name}): BACKEND must be cpu or cuda, not '${arg_BACKEND}'")
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tools)
  if(arg_LINK_OPTIONS)
    target_link_options(${name} PRIVATE ${arg_LINK_OPTIONS})
  endif()
  if(arg_BUILD_INFO)
    add_build_info(${name} ${arg_BACKEND} ${arg_FLAGS})
  endif()
  if(arg_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${arg_OUTPUT_NAME})
  endif()
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY})
  endif()
  if(arg_EXCLUDE_FROM_ALL)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()
