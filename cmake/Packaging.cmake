# SPDX-License-Identifier: Apache-2.0
# `cpack -G DEB` in the build folder makes certificate-decoder_VERSION-REV_ARCH.deb
# holding the components "tool" (the binary and its man page) and "debian"
# (copyright, changelogs, lintian overrides, the sshd wrapper, the logrotate
# stanza and the policy folder, installed only into the package). The sshwire development files (component "sshwire_dev") stay out
# of it.

# The one place the maintainer is named: the control file, the copyright
# file and the Debian changelog take it from here.
set(CD_PACKAGE_MAINTAINER "certificate_decoder maintainers <maintainers@certificate-decoder.org>"
  CACHE STRING "Maintainer field of the Debian package")
# Debian revision: counts packagings of one upstream version. It must match
# the newest entry of cmake/debian/changelog.in (the package test checks).
set(CD_PACKAGE_REVISION 1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME certificate-decoder)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${CD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "report one field of an OpenSSH certificate")
set(CPACK_PACKAGE_DESCRIPTION
  "certificate_decoder decodes an OpenSSH certificate given as base64 text on
its command line and prints one field of it: the valid principals (less a
default role), the key id, the serial number or the end of the validity
period. Each run appends its record to a log file. It reads and reports
only: it verifies no signature, compares no validity period with the clock
and makes no trust decision.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${CPACK_PACKAGE_NAME})

# Debian package names cannot hold an underscore; the binary keeps its name.
set(CPACK_DEBIAN_PACKAGE_NAME certificate-decoder)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${CD_PACKAGE_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A fully static binary needs nothing; a dynamic one gets what dpkg-shlibdeps
# finds. The maintainer scripts make the account (adduser) and give the log
# folder its default ACL (setfacl).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, acl")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
  ${CMAKE_CURRENT_LIST_DIR}/debian/postrm
  ${CMAKE_CURRENT_LIST_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# data.tar.xz: 18 % smaller than with gzip, the static binary being most of it.
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# Built-Using (Debian Policy 7.8): the source packages of the static
# libraries the compiler links into the binary, libstdc++ and libgcc always,
# the C library in the fully static build. Each library is found where the
# compiler takes it from, so a cross or other compiler names its own.
set(CD_BUILT_USING "")
find_program(CD_DPKG_QUERY dpkg-query)
if(CD_DPKG_QUERY)
  set(cd_static_libs libstdc++.a libgcc.a libgcc_eh.a)
  if(CD_STATIC)
    list(APPEND cd_static_libs libc.a)
  endif()
  set(cd_sources "")
  foreach(lib IN LISTS cd_static_libs)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${lib}
      OUTPUT_VARIABLE cd_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${cd_path}" cd_path)
    execute_process(COMMAND ${CD_DPKG_QUERY} -S "${cd_path}"
      OUTPUT_VARIABLE cd_owner RESULT_VARIABLE cd_result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT cd_result EQUAL 0 OR NOT cd_owner MATCHES "^([^:, ]+(:[a-z0-9-]+)?): ")
      message(WARNING "Built-Using: no Debian package holds ${cd_path}; the field leaves it out")
      continue()
    endif()
    execute_process(COMMAND ${CD_DPKG_QUERY} -W "--showformat=\${source:Package} (= \${source:Version})" ${CMAKE_MATCH_1}
      OUTPUT_VARIABLE cd_source OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND cd_sources "${cd_source}")
  endforeach()
  list(REMOVE_DUPLICATES cd_sources)
  list(JOIN cd_sources ", " CD_BUILT_USING)
endif()
set(CPACK_CD_BUILT_USING "${CD_BUILT_USING}")

# Reproducible: the same sources give the same .deb, bit for bit, in any
# folder at any time. SOURCE_DATE_EPOCH dates everything in it
# (cmake/debian/source_date_epoch.cmake says where it comes from),
# -ffile-prefix-map keeps the source folder's path out of the objects, the
# gzipped files are made with -n, and dpkg-deb packs the result with
# Debian's modes (cmake/debian/repack.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/debian/source_date_epoch.cmake)
set(CPACK_CD_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_CD_DEBIAN_CHANGELOG ${CMAKE_BINARY_DIR}/debian/src/changelog.Debian)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/repack.cmake)

# ---- the package's own files, component "debian" --------------------------
# Made at build time beside the man page and gzipped the same way (-n: the
# same bytes from build to build). EXCLUDE_FROM_ALL keeps them out of a plain
# `cmake --install`, where a Debian changelog has no place.
set(CD_DEB_DIR ${CMAKE_BINARY_DIR}/debian)
set(CD_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_PACKAGE_NAME})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${CD_DEB_DIR}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CD_DEB_DIR}/src/changelog.Debian @ONLY)
find_program(CD_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CD_DEB_DIR}/changelog.Debian.gz ${CD_DEB_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CD_DEB_DIR}/src/changelog.Debian ${CD_DEB_DIR}/changelog.Debian
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CD_DEB_DIR}/changelog
  COMMAND ${CD_GZIP} -9 -n -f ${CD_DEB_DIR}/changelog.Debian ${CD_DEB_DIR}/changelog
  DEPENDS ${CD_DEB_DIR}/src/changelog.Debian ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  VERBATIM)
add_custom_target(certificate_decoder_deb_docs ALL
  DEPENDS ${CD_DEB_DIR}/changelog.Debian.gz ${CD_DEB_DIR}/changelog.gz)
install(FILES ${CD_DEB_DIR}/copyright ${CD_DEB_DIR}/changelog.Debian.gz ${CD_DEB_DIR}/changelog.gz
  DESTINATION ${CD_DOC_DIR} COMPONENT debian EXCLUDE_FROM_ALL)
# What lintian reports and is kept on purpose is overridden, each tag with its
# reason, in cmake/debian/lintian-overrides: the fully static PIE link
# (shared-library-lacks-prerequisites: lintian takes a static PIE for a
# library; statically-linked-binary where there is no static PIE) and
# the first changelog entry closing no ITP bug
# (initial-upload-closes-no-bugs). The package test fails on any other error
# or warning. It shows, and allows, the informational
# spelling-error-in-binary "defaulH": bytes of machine code that happen to
# read as text, not a word the tool prints.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME ${CPACK_DEBIAN_PACKAGE_NAME} COMPONENT debian EXCLUDE_FROM_ALL)

# The deployment: the logrotate stanza (a conffile) and the folder of
# per-account policies that the sshd wrapper reads (sshd/CMakeLists.txt).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/logrotate DESTINATION /etc/logrotate.d
  RENAME ${CPACK_DEBIAN_PACKAGE_NAME} COMPONENT debian EXCLUDE_FROM_ALL)
file(MAKE_DIRECTORY ${CD_DEB_DIR}/accounts)
install(DIRECTORY ${CD_DEB_DIR}/accounts DESTINATION /etc/certificate-decoder
  COMPONENT debian EXCLUDE_FROM_ALL)

# One build folder, three components (the sshd wrapper is in the default
# one), one package without per-component naming.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};tool;/"
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
  "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

# lintian's binary-has-unneeded-section .comment, fixed on the staged copy.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/strip_comment.cmake)
set(CPACK_CD_OBJCOPY ${CMAKE_OBJCOPY})

include(CPack)
