# The device library's own functions, lowered to host code from the
# toolkit's libdevice, as the oracle for the CPU backend's device math. Needs
# the toolkit (MATRIX_BENCHMARK_CUDA_TOOLKIT), Python 3, llvm-dis, llvm-link
# and clang; without them the oracle's tests are skipped, and configure says so.
find_program(LLVM_DIS NAMES llvm-dis llvm-dis-14 llvm-dis-15)
find_program(CLANG NAMES clang clang-14 clang-15)
find_program(LLVM_LINK NAMES llvm-link llvm-link-14 llvm-link-15)
set(LIBDEVICE_BC "" CACHE FILEPATH "The toolkit's libdevice bitcode (found from nvcc when empty)")
if(NOT LIBDEVICE_BC AND MATRIX_BENCHMARK_CUDA_TOOLKIT)
  set(candidate ${MATRIX_BENCHMARK_CUDA_TOOLKIT}/nvvm/libdevice/libdevice.10.bc)
  if(EXISTS ${candidate})
    get_filename_component(LIBDEVICE_BC ${candidate} REALPATH)
  endif()
endif()

# Links the oracle into target and defines HAVE_LIBDEVICE_REFERENCE (1 or 0)
# there. python is the interpreter that runs the lowering.
function(add_device_math_oracle target python)
  if(python AND LLVM_DIS AND LLVM_LINK AND CLANG AND LIBDEVICE_BC)
    set(oracle_ll ${CMAKE_CURRENT_BINARY_DIR}/libdevice_oracle.ll)
    set(oracle_obj ${CMAKE_CURRENT_BINARY_DIR}/libdevice_oracle.o)
    set(semantics ${PROJECT_SOURCE_DIR}/tests/oracle/ptx_semantics.c)
    set(semantics_bc ${CMAKE_CURRENT_BINARY_DIR}/ptx_semantics.bc)
    # For the build's target, as the code it checks: the instructions' fused
    # multiply-adds are the host's own, not calls of the C library.
    string(REGEX MATCHALL "-march=[^ ]+" march "${user_cxx_flags}")
    if(march)
      list(GET march -1 march)
    elseif("-march=native" IN_LIST cxx_flags)
      set(march -march=native)
    endif()
    set(flags -O2 -ffp-contract=off ${march})
    # The instructions' host forms linked into the lowered library, where
    # those of round-to-nearest inline.
    add_custom_command(
      OUTPUT ${oracle_obj}
      COMMAND ${python} ${PROJECT_SOURCE_DIR}/tests/oracle/lower_libdevice.py ${LIBDEVICE_BC} ${semantics} ${oracle_ll}
              --llvm-dis ${LLVM_DIS} --clang ${CLANG}
      COMMAND ${CLANG} ${flags} -emit-llvm -c ${semantics} -o ${semantics_bc}
      COMMAND ${LLVM_LINK} -S ${oracle_ll} ${semantics_bc} -o ${oracle_ll}.linked.ll
      COMMAND ${CLANG} ${flags} -Wno-override-module -c ${oracle_ll}.linked.ll -o ${oracle_obj}
      DEPENDS ${PROJECT_SOURCE_DIR}/tests/oracle/lower_libdevice.py ${semantics} ${LIBDEVICE_BC}
      COMMENT "Lowering libdevice to host code")
    target_sources(${target} PRIVATE ${oracle_obj})
    target_compile_definitions(${target} PRIVATE HAVE_LIBDEVICE_REFERENCE=1)
    message(STATUS "device math oracle: ${LIBDEVICE_BC}")
    # The SIMD intrinsics, which the headers give nvcc as inline code: nvcc's
    # PTX of each, translated to C.
    if(MATRIX_BENCHMARK_NVCC)
      set(intrinsics_c ${CMAKE_CURRENT_BINARY_DIR}/toolkit_intrinsics.c)
      set(intrinsics_obj ${CMAKE_CURRENT_BINARY_DIR}/toolkit_intrinsics.o)
      set(intrinsics_def ${PROJECT_SOURCE_DIR}/tests/oracle/intrinsics.def)
      add_custom_command(
        OUTPUT ${intrinsics_obj}
        COMMAND ${python} ${PROJECT_SOURCE_DIR}/tests/oracle/lower_intrinsics.py ${intrinsics_def} ${intrinsics_c}
                --nvcc ${MATRIX_BENCHMARK_NVCC}
        COMMAND ${CLANG} -O1 -w -I${PROJECT_SOURCE_DIR}/tests/oracle -c ${intrinsics_c} -o ${intrinsics_obj}
        DEPENDS ${PROJECT_SOURCE_DIR}/tests/oracle/lower_intrinsics.py ${PROJECT_SOURCE_DIR}/tests/oracle/ptx_integer.h
                ${intrinsics_def}
        COMMENT "Lowering the toolkit's SIMD intrinsics to host code")
      target_sources(${target} PRIVATE ${intrinsics_obj})
    endif()
  else()
    target_compile_definitions(${target} PRIVATE HAVE_LIBDEVICE_REFERENCE=0)
    message(STATUS "device math oracle: unavailable (needs libdevice, llvm-dis, llvm-link, clang, python3); "
                   "its tests will be skipped")
  endif()
endfunction()
