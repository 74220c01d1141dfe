# SPDX-License-Identifier: Apache-2.0
# Read by cpack before it packages (CPACK_PROJECT_CONFIG_FILE): every date
# in the .deb (the ar members, the tar entries) is SOURCE_DATE_EPOCH, so
# that the same sources give the same bytes wherever and whenever they are
# packaged. A value the caller exports wins. Otherwise it is the time of the
# last commit of the source folder, when that folder is the top of a git
# checkout (not a tarball unpacked inside some other repository), and
# without one the date of the newest Debian changelog entry, which a release
# changes along with the version.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(cd_epoch "")
  set(cd_epoch_from "")
  find_program(CD_GIT git)
  if(CD_GIT)
    execute_process(COMMAND "${CD_GIT}" -C "${CPACK_CD_SOURCE_DIR}" rev-parse --show-toplevel
      OUTPUT_VARIABLE cd_top RESULT_VARIABLE cd_result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${CPACK_CD_SOURCE_DIR}" cd_source)
    if(cd_result EQUAL 0 AND cd_top STREQUAL cd_source)
      execute_process(COMMAND "${CD_GIT}" -C "${CPACK_CD_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE cd_epoch RESULT_VARIABLE cd_result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(cd_epoch_from "the last commit")
    endif()
  endif()
  if(NOT cd_epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_CD_DEBIAN_CHANGELOG}" -S Timestamp
      OUTPUT_VARIABLE cd_epoch RESULT_VARIABLE cd_result OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(cd_epoch_from "the Debian changelog")
  endif()
  if(NOT cd_epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no SOURCE_DATE_EPOCH: no git checkout at ${CPACK_CD_SOURCE_DIR}, "
      "and dpkg-parsechangelog (dpkg-dev) read no date from ${CPACK_CD_DEBIAN_CHANGELOG}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${cd_epoch}")
  message(STATUS "SOURCE_DATE_EPOCH=${cd_epoch}, from ${cd_epoch_from}")
else()
  message(STATUS "SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}, from the environment")
endif()
