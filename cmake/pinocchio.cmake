# The rigid-body library (`pin` on PyPI) ships its C++ headers, libraries and
# CMake packages inside the wheel, under <site-packages>/cmeel.prefix of the
# Python that builds us (the venv, or pip's isolated build environment).
# Sets NIMBREL_HAVE_PINOCCHIO; the teleoperation targets exist only with it.
if(POLICY CMP0167)
  cmake_policy(SET CMP0167 NEW)  # Boost from its own BoostConfig.cmake (cmeel-boost)
endif()

set(NIMBREL_HAVE_PINOCCHIO OFF)
find_package(Python 3.11 COMPONENTS Interpreter)
if(Python_Interpreter_FOUND)
  execute_process(
    COMMAND "${Python_EXECUTABLE}" -m cmeel cmake
    OUTPUT_VARIABLE NIMBREL_CMEEL_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE NIMBREL_CMEEL_RESULT ERROR_QUIET)
  if(NIMBREL_CMEEL_RESULT EQUAL 0 AND NIMBREL_CMEEL_PREFIX)
    string(REPLACE ":" ";" NIMBREL_CMEEL_PREFIX "${NIMBREL_CMEEL_PREFIX}")  # os.pathsep-joined if several
    list(PREPEND CMAKE_PREFIX_PATH ${NIMBREL_CMEEL_PREFIX})
  endif()
endif()

if(NIMBREL_BUILD_PYTHON)
  find_package(pinocchio 4.1 CONFIG REQUIRED)
else()
  find_package(pinocchio 4.1 CONFIG QUIET)
endif()
if(pinocchio_FOUND)
  set(NIMBREL_HAVE_PINOCCHIO ON)
  message(STATUS "pinocchio ${pinocchio_VERSION} from ${NIMBREL_CMEEL_PREFIX}")
else()
  message(STATUS "pinocchio not found: the teleoperation targets are left out")
endif()
