// SPDX-License-Identifier: Apache-2.0
// The wrapper takes a policy file only below folders that are root's and
// closed to others, so tests that make one in a temporary folder skip where
// that folder lies below one that is not.
#pragma once

#include <sys/stat.h>

#include <filesystem>

// Whether `path` and every folder above it is root's and closed to others.
inline bool safe_chain(std::filesystem::path path) {
  for (;;) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0) return false;
    if (path == path.root_path()) return true;
    path = path.parent_path();
  }
}
