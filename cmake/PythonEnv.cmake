# The Python that runs the Python tests, with the modules they need. Where
# the python3 found lacks some, the build (not configure, so that a build of
# the benchmark alone installs nothing) makes a virtual environment and
# installs them there from PyPI: one for the checkout, .python-env at its top,
# which every build folder and preset shares and the tools in the source tree
# find (tools/sweeplib/environment.py). A sanitized build makes none. Without
# a network the install fails with a message, and the tests that need a
# missing module are skipped with the same reason.
#
# In:  Python3_EXECUTABLE (a python3 of the caller's choice), otherwise the
#      one on PATH.
# Out: MATRIX_BENCHMARK_TEST_PYTHON, MATRIX_BENCHMARK_PYTHON_MODULES, and the
#      target python_env where there is one to make.
# The modules, by their names in requirements.txt, which gives their ranges.
set(MATRIX_BENCHMARK_REQUIREMENTS ${PROJECT_SOURCE_DIR}/requirements.txt)
file(STRINGS ${MATRIX_BENCHMARK_REQUIREMENTS} requirements REGEX "^[A-Za-z]")
list(TRANSFORM requirements REPLACE "[<>=!~ ;[].*" "" OUTPUT_VARIABLE MATRIX_BENCHMARK_PYTHON_MODULES)
if(NOT DEFINED Python3_EXECUTABLE)
  find_program(PYTHON3_ON_PATH python3)
  if(PYTHON3_ON_PATH)
    set(Python3_EXECUTABLE ${PYTHON3_ON_PATH})
  endif()
endif()
find_package(Python3 COMPONENTS Interpreter)

set(MATRIX_BENCHMARK_TEST_PYTHON "")
if(Python3_FOUND)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} -c
            "import importlib.util, sys; print(' '.join(m for m in sys.argv[1:] if importlib.util.find_spec(m) is None))"
            ${MATRIX_BENCHMARK_PYTHON_MODULES}
    OUTPUT_VARIABLE missing OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  string(REPLACE " " ";" missing "${missing}")
  if(NOT rc EQUAL 0)
    set(missing ${MATRIX_BENCHMARK_PYTHON_MODULES})
  endif()
  if(NOT missing)
    set(MATRIX_BENCHMARK_TEST_PYTHON ${Python3_EXECUTABLE})
    message(STATUS "Python for the tests: ${Python3_EXECUTABLE}, which has numpy, scipy, matplotlib and tqdm")
  else()
    set(env ${PROJECT_SOURCE_DIR}/.python-env)
    set(MATRIX_BENCHMARK_TEST_PYTHON ${env}/bin/python)
    string(REPLACE ";" " " wanted "${missing}")
    add_custom_command(
      OUTPUT ${env}/ready
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/python_env.py ${env} ${MATRIX_BENCHMARK_REQUIREMENTS}
              ${missing}
      DEPENDS ${PROJECT_SOURCE_DIR}/cmake/python_env.py ${MATRIX_BENCHMARK_REQUIREMENTS}
      COMMENT "Installing ${wanted} into ${env} for the Python tests and tools")
    if(MATRIX_BENCHMARK_SANITIZE)
      # A sanitized build runs the C++ suites alone: nothing in it uses the
      # environment, which takes some hundred MB.
      add_custom_target(python_env DEPENDS ${env}/ready)
      message(STATUS "Python for the tests: ${Python3_EXECUTABLE} lacks ${wanted}; a sanitized build runs no Python "
                     "test and makes no environment for them (cmake --build ${PROJECT_BINARY_DIR} --target python_env "
                     "would)")
    else()
      add_custom_target(python_env ALL DEPENDS ${env}/ready)
      list(TRANSFORM missing PREPEND python3- OUTPUT_VARIABLE debian)
      string(REPLACE ";" " " debian "${debian}")
      message(STATUS "Python for the tests: ${Python3_EXECUTABLE} lacks ${wanted}; a build of everything (the test "
                     "line's) or of the target python_env installs them from PyPI into ${env}, once for every build "
                     "folder of this checkout, which tools/sweep then uses too; a build of matrix_benchmark alone "
                     "installs nothing. Without a network, install them (pip install -r ${MATRIX_BENCHMARK_REQUIREMENTS}, or, for Debian's "
                     "/usr/bin/python3, apt-get install ${debian}) or configure with -DPython3_EXECUTABLE=PATH of a "
                     "python3 that has them; until then the Python tests that need them are skipped.")
    endif()
  endif()
else()
  message(STATUS "Python for the tests: no python3 found; the Python tests are not built")
endif()
