# SPDX-License-Identifier: Apache-2.0
# Every C++ block of the library guide compiles, with warnings as errors,
# after guide_prelude.h; a block that says "None of these lines compiles"
# must compile with its body left out, and fail for a deleted function with
# each line of its body alone. The example's output the guide shows is the
# one its test expects; the guide's find_package line is the example's,
# which the install test builds against the installed package.
#   cmake -DCXX=... -DSOURCE_DIR=... -DWORK=... -P check_guide.cmake
set(flags -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I${SOURCE_DIR})
file(READ ${SOURCE_DIR}/docs/library.md guide)
file(MAKE_DIRECTORY ${WORK})

function(compile name text expect_ok)
  file(WRITE ${WORK}/${name}.cpp "#include \"tests/sshwire/guide_prelude.h\"\n${text}")
  execute_process(COMMAND ${CXX} ${flags} ${ARGN} ${WORK}/${name}.cpp
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "guide block ${name} does not compile:\n${text}\n${out}")
  elseif(NOT expect_ok AND (rc EQUAL 0 OR NOT out MATCHES "deleted"))
    message(FATAL_ERROR "guide block ${name} should be refused for a deleted function:\n${text}\n${out}")
  endif()
endfunction()

# Lines, not CMake lists: a block's semicolons are its own.
string(REPLACE ";" "<semicolon>" guide "${guide}")
string(REPLACE "\n" ";" lines "${guide}")
set(in_block FALSE)
set(count 0)
set(traps 0)
foreach(line IN LISTS lines)
  string(REPLACE "<semicolon>" ";" line "${line}")
  if(NOT in_block)
    if(line STREQUAL "```cpp")
      set(in_block TRUE)
      set(block "")
      set(body_lines "")
      set(head "")
      set(tail "")
    endif()
    continue()
  endif()
  if(NOT line STREQUAL "```")
    string(APPEND block "${line}\n")
    continue()
  endif()
  set(in_block FALSE)
  math(EXPR count "${count} + 1")
  if(NOT block MATCHES "^// None of these lines compiles")
    compile(block${count} "${block}" TRUE)
    continue()
  endif()
  # The traps: the first line after the comment opens the function, the
  # last closes it.
  string(REGEX REPLACE "\n$" "" block "${block}")
  string(REPLACE ";" "<semicolon>" block "${block}")
  string(REPLACE "\n" ";" body "${block}")
  list(POP_FRONT body comment open)
  list(POP_BACK body close)
  string(REPLACE "<semicolon>" ";" open "${open}")
  # Its parameters are there for the lines left out.
  compile(block${count}_shell "${open}\n${close}\n" TRUE -Wno-unused-parameter)
  set(n 0)
  foreach(trap IN LISTS body)
    string(REPLACE "<semicolon>" ";" trap "${trap}")
    math(EXPR n "${n} + 1")
    compile(block${count}_trap${n} "${open}\n${trap}\n${close}\n" FALSE)
    math(EXPR traps "${traps} + 1")
  endforeach()
endforeach()
if(count LESS 5 OR traps LESS 4)
  message(FATAL_ERROR "only ${count} C++ blocks and ${traps} traps found in the guide")
endif()

string(FIND "${guide}" "```text\n" at)
file(READ ${SOURCE_DIR}/tests/data/example/hostile-principals.out want)
string(SUBSTRING "${guide}" ${at} -1 rest)
string(FIND "${rest}" "```text\n${want}```" found)
if(at EQUAL -1 OR NOT found EQUAL 0)
  message(FATAL_ERROR "the guide's example output is not tests/data/example/hostile-principals.out")
endif()

string(REGEX MATCH "find_package\\(sshwire [^)]*\\)" guide_line "${guide}")
file(READ ${SOURCE_DIR}/examples/print_certificate/CMakeLists.txt example)
string(FIND "${example}" "${guide_line}" at)
if(guide_line STREQUAL "" OR at EQUAL -1)
  message(FATAL_ERROR "the guide's '${guide_line}' is not the example's")
endif()
message(STATUS "guide: ${count} C++ blocks read, ${traps} traps refused; ${guide_line}")
