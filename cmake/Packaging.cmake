# SPDX-License-Identifier: Apache-2.0
# `cpack -G DEB` in the build folder makes certificate-decoder_VERSION_ARCH.deb
# holding the component "tool" only: the binary and its man page. The sshwire
# development files (component "sshwire_dev") stay out of it.

set(CD_PACKAGE_MAINTAINER "certificate_decoder maintainers <maintainers@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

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
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A fully static binary needs nothing; a dynamic one gets what dpkg-shlibdeps
# finds.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# One build folder, one component: a single package without per-component
# naming.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};tool;/")

include(CPack)
