# SPDX-License-Identifier: Apache-2.0
# Compiles compile_traps.cpp once with its correct forms, which must pass
# with warnings as errors, then once for each trap, which must fail, and
# fail for the reason given (a deleted function, a dropped [[nodiscard]], a
# dangling view clang sees through lifetimebound), not through some
# unrelated mistake. Then a program without C++20 must stop at the
# library's own #error first.
#   cmake -DCXX=... -DSOURCE_DIR=... -DTRAPS=.../compile_traps.cpp -P check_compile_traps.cmake
set(flags -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I${SOURCE_DIR})

execute_process(COMMAND ${CXX} --version OUTPUT_VARIABLE version ERROR_QUIET)
set(clang FALSE)
if(version MATCHES "clang")
  set(clang TRUE)
endif()

execute_process(COMMAND ${CXX} ${flags} -DCORRECT ${TRAPS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the correct forms do not compile:\n${out}")
endif()

set(traps
  NAMED_VIEW:deleted
  VIEW_CAST:deleted
  HELPER:deleted
  CERTIFICATE_OF_TEMPORARY:deleted
  ONE_LINER:deleted
  DECODED_CERTIFICATE:deleted
  DECODED_KEY:deleted
  VIEW_OF_TEMPORARY:deleted
  VECTOR:deleted
  CURSOR:deleted
  AS_TEXT:deleted
  AS_BYTES:deleted
  DROPPED_READ:nodiscard
  DROPPED_DECODE:nodiscard
  DROPPED_POINT_CHECK:nodiscard)
if(clang)
  list(APPEND traps DANGLING_DATA:dangling)
endif()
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

execute_process(COMMAND ${CXX} -std=c++17 -fsyntax-only -I${SOURCE_DIR} -DCORRECT ${TRAPS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX MATCH "[^\n]*error[^\n]*" first_error "${out}")
if(rc EQUAL 0 OR NOT first_error MATCHES "sshwire needs C\\+\\+20")
  message(FATAL_ERROR "below C++20, the first error is not the library's:\n${out}")
endif()
message(STATUS "C++17: refused by the library's #error")
