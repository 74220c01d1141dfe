# SPDX-License-Identifier: Apache-2.0
# Runs examples/print_certificate on files of key lines, whose output must
# be the expected file's byte for byte (hostile texts escaped, one a line),
# and on refused lines, which must give status 1 and a message.
#   cmake -DEXAMPLE=... [-DEMULATOR=...] -DDATA=tests/data/example -P check_example.cmake
function(run out_var err_var rc_var)
  execute_process(COMMAND ${EMULATOR} ${EXAMPLE} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
  set(${rc_var} "${rc}" PARENT_SCOPE)
endfunction()

foreach(input hostile-principals-cert.pub:hostile-principals.out authorized_keys:authorized_keys.out)
  string(REPLACE ":" ";" pair "${input}")
  list(GET pair 0 file)
  list(GET pair 1 expected)
  run(out err rc ${DATA}/${file})
  file(READ ${DATA}/${expected} want)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
    message(FATAL_ERROR "print_certificate ${file}: status ${rc}\n${err}\ngot:\n${out}\nwant:\n${want}")
  endif()
endforeach()

# The same certificate given as one line.
file(READ ${DATA}/hostile-principals-cert.pub line)
string(REGEX REPLACE "\n$" "" line "${line}")
run(out err rc "${line}")
file(READ ${DATA}/hostile-principals.out want)
if(NOT rc EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "print_certificate LINE: status ${rc}\n${err}\n${out}")
endif()

# A malformed line, and a key not of its line's type.
run(out err rc "from=\"x ssh-ed25519 AAAA")
if(NOT rc EQUAL 1 OR NOT err MATCHES "^line 1: ssh:\\\\x20malformed\\\\x20key\\\\x20line")
  message(FATAL_ERROR "malformed line: status ${rc}, stderr '${err}'")
endif()
string(REGEX REPLACE "^[^ ]+" "ssh-ed25519" retyped "${line}")
run(out err rc "${retyped}")
if(NOT rc EQUAL 1 OR NOT err MATCHES "^line 1: the\\\\x20key\\\\x20is\\\\x20not")
  message(FATAL_ERROR "mistyped line: status ${rc}, stderr '${err}'")
endif()
message(STATUS "print_certificate: hostile texts escaped, refusals reported")
