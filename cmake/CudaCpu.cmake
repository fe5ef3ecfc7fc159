# A program of one's own on the CPU backend:
#
#   add_executable(app main.cu util.cpp)
#   cudacpu_target(app)
#
# takes the target's .cu sources through the source front end (cpu/frontend/:
# <<<>>> launches, extern __shared__, cuda_runtime.h included as nvcc
# includes it) and the lane compile of their kernels (cmake/Lanes.cmake),
# and links the backend. Its other sources (.cpp, .c) compile as they are,
# as nvcc passes them to the host compiler.
function(cudacpu_target target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(kept "")
  set(units "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.cu$")
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
      list(APPEND units ${path})
    else()
      list(APPEND kept ${source})
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  target_link_libraries(${target} PRIVATE cudacpu)
  if(units)
    target_kernel_sources(${target} FRONTEND ${units})
  endif()
endfunction()
