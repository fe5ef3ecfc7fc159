# A program of one's own on the CPU backend:
#
#   add_executable(app main.cu util.cpp)
#   cudacpu_target(app)
#
# takes the target's .cu sources through the source front end (cpu/frontend/:
# <<<>>> launches, extern __shared__, nvcc's macros and cuda_runtime.h
# included as nvcc includes it) and the lane build of their kernels
# (cmake/KernelSources.cmake), and links the backend with the flags it was
# built with. Its other sources (.cpp, .c) compile as they are, as nvcc
# passes them to the host compiler. Here, in a project that adds this one
# with add_subdirectory, or after find_package(CudaCpu).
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
  target_link_libraries(${target} PRIVATE CudaCpu::cudacpu)
  # The results must not depend on the compiler: no contraction, no fast
  # math, and the target the lanes were made for.
  get_target_property(options CudaCpu::cudacpu CUDACPU_COMPILE_OPTIONS)
  if(options)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${options}>)
  endif()
  if(units)
    target_kernel_sources(${target} FRONTEND ${units})
  endif()
endfunction()
