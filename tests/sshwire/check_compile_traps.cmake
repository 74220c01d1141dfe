# SPDX-License-Identifier: Apache-2.0
# Compiles compile_traps.cpp once with its correct forms, which must pass
# with warnings as errors, then once for each trap, which must fail, and
# fail for the reason given (a deleted overload, a dropped [[nodiscard]]),
# not through some unrelated mistake.
#   cmake -DCXX=... -DSOURCE_DIR=... -DTRAPS=.../compile_traps.cpp -P check_compile_traps.cmake
set(flags -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I${SOURCE_DIR})

execute_process(COMMAND ${CXX} ${flags} -DCORRECT ${TRAPS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the correct forms do not compile:\n${out}")
endif()

set(traps
  ONE_LINER:deleted
  VECTOR:deleted
  CURSOR:deleted
  AS_TEXT:deleted
  AS_BYTES:deleted
  DROPPED_READ:nodiscard
  DROPPED_DECODE:nodiscard
  DROPPED_POINT_CHECK:nodiscard)
foreach(trap IN LISTS traps)
  string(REPLACE ":" ";" parts "${trap}")
  list(GET parts 0 name)
  list(GET parts 1 reason)
  execute_process(COMMAND ${CXX} ${flags} -DTRAP_${name} ${TRAPS}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(FATAL_ERROR "TRAP_${name} compiles")
  endif()
  if(NOT out MATCHES "${reason}")
    message(FATAL_ERROR "TRAP_${name} fails, but not for a ${reason} reason:\n${out}")
  endif()
  message(STATUS "TRAP_${name}: refused (${reason})")
endforeach()
