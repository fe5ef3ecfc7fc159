# cmake --install: the CPU backend for programs of one's own, under the
# prefix P: its headers in P/include/cudacpu (apart, so that its
# cuda_runtime.h never stands in for a toolkit's), its libraries, front end
# and lane pass in P/lib/cudacpu, find_package(CudaCpu)'s files in
# P/lib/cmake/CudaCpu, and cudacpu-nvcc in P/bin, beside the tools, with its
# facts in P/share/cudacpu, paths relative to P.
set(_cudacpu_lib ${CMAKE_INSTALL_LIBDIR}/cudacpu)
set(_cudacpu_cmake ${CMAKE_INSTALL_LIBDIR}/cmake/CudaCpu)
install(DIRECTORY cpu/include/ cpu/vocabulary/ cpu/math/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cudacpu)
install(TARGETS cudacpu cudacpu_math ARCHIVE DESTINATION ${_cudacpu_lib})
install(TARGETS cudacpu_frontend RUNTIME DESTINATION ${_cudacpu_lib})
if(CUDACPU_LANE_WIDTH)
  install(TARGETS cudacpu_lanes_pass LIBRARY DESTINATION ${_cudacpu_lib})
endif()

file(RELATIVE_PATH CUDACPU_CONFIG_TO_PREFIX /prefix/${_cudacpu_cmake} /prefix)
set(CUDACPU_CONFIG_COMPILE_OPTIONS ${_user_target_flags} ${cxx_flags})
set(CUDACPU_CONFIG_LANE_FLAGS ${_lanes_flags})
list(FILTER CUDACPU_CONFIG_LANE_FLAGS EXCLUDE REGEX "^-fmacro-prefix-map=")
configure_file(cmake/CudaCpuConfig.cmake.in ${PROJECT_BINARY_DIR}/CudaCpuConfig.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/CudaCpuConfig.cmake cmake/CudaCpu.cmake cmake/KernelSources.cmake
              cmake/LaneCompile.cmake cmake/LaneUnitCompile.sh DESTINATION ${_cudacpu_cmake})

install(PROGRAMS cpu/driver/cudacpu-nvcc DESTINATION ${CMAKE_INSTALL_BINDIR})
get_property(_template GLOBAL PROPERTY CUDACPU_DRIVER_JSON_TEMPLATE)
string(REPLACE "@PATHS@" "  \"frontend\": \"${_cudacpu_lib}/cudacpu-frontend\",
  \"plugin\": \"${_cudacpu_lib}/libcudacpu_lanes_pass.so\",
  \"lane_compile\": \"${_cudacpu_cmake}/LaneCompile.cmake\",
  \"includes\": [\"${CMAKE_INSTALL_INCLUDEDIR}/cudacpu\"],
  \"libraries\": [\"${_cudacpu_lib}/libcudacpu.a\", \"${_cudacpu_lib}/libcudacpu_math.a\"]" _json
       "${_template}")
file(WRITE ${PROJECT_BINARY_DIR}/cudacpu-nvcc.install.json "${_json}")
install(FILES ${PROJECT_BINARY_DIR}/cudacpu-nvcc.install.json DESTINATION ${CMAKE_INSTALL_DATADIR}/cudacpu
        RENAME cudacpu-nvcc.json)
