# SPDX-License-Identifier: Apache-2.0
# Run by CPack on the staged package: drops the compiler's version strings
# (.comment) from the binaries, as Debian's own packaging does; lintian asks
# for it and the code is untouched.
foreach(binary bin/certificate_decoder libexec/certificate-decoder/sshd-principals)
  set(binary "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${binary}")
  execute_process(COMMAND "${CPACK_CD_OBJCOPY}" --remove-section=.comment "${binary}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objcopy --remove-section=.comment ${binary}: ${result}")
  endif()
endforeach()
