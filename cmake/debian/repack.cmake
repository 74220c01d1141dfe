# SPDX-License-Identifier: Apache-2.0
# Run by cpack on the package it made (CPACK_POST_BUILD_SCRIPTS): CPack's
# DEB generator has no Built-Using field, so the package is unpacked and
# packed again by dpkg-deb with the field added. dpkg-deb sorts the members,
# gives them to root, clamps their dates to SOURCE_DATE_EPOCH and dates the
# ar members with it, as it does for Debian's own packages.
find_program(CD_DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(root "${CPACK_TOPLEVEL_DIRECTORY}/repack")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND "${CD_DPKG_DEB}" --raw-extract "${deb}" "${root}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${deb}: ${result}")
  endif()
  # The folders CPack and the install made carry the builder's umask; the
  # package's modes are Debian's (0755 folders and programs, 0644 files),
  # whoever builds it.
  execute_process(COMMAND chmod -R u+w,go-w,a+rX "${root}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "chmod -R ${root}: ${result}")
  endif()
  if(NOT CPACK_CD_BUILT_USING STREQUAL "")
    # CPack ends the paragraph with an empty line; the field goes before it.
    file(READ "${root}/DEBIAN/control" control)
    string(STRIP "${control}" control)
    file(WRITE "${root}/DEBIAN/control" "${control}\nBuilt-Using: ${CPACK_CD_BUILT_USING}\n")
  endif()
  execute_process(COMMAND "${CD_DPKG_DEB}" --root-owner-group -Zxz --build "${root}" "${deb}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${root}: ${result}")
  endif()
  file(REMOVE_RECURSE "${root}")
endforeach()
