// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/path_trust.h"

#include <fcntl.h>

#include "certificate_decoder/rare_calls.h"

namespace certificate_decoder {

namespace {

bool trusted_owner(uid_t owner) { return owner == 0 || owner == rare::geteuid(); }

// Whether only `writers` can replace `entry` in `holder`.
bool fixed_in(const struct stat& holder, const struct stat& entry, Writers writers) {
  if (writers == Writers::RootOnly) return holder.st_uid == 0 && (holder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  if (!others_can_write(holder)) return true;
  return (holder.st_mode & S_ISVTX) != 0 && trusted_owner(holder.st_uid) && trusted_owner(entry.st_uid);
}

}  // namespace

bool others_can_write(const struct stat& folder) {
  return !trusted_owner(folder.st_uid) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool fixed_path(char* path, std::size_t size, Writers writers, struct stat& last) {
  struct stat holder {};
  const bool absolute = size > 0 && path[0] == '/';
  if (rare::fstatat(AT_FDCWD, absolute ? "/" : ".", &holder, 0) != 0) return false;
  last = holder;
  std::size_t at = 0;
  while (at < size) {
    while (at < size && path[at] == '/') ++at;
    if (at == size) break;
    std::size_t end = at;
    while (end < size && path[end] != '/') ++end;
    const std::size_t length = end - at;
    // ".." leads out of the folders looked at; "." stays.
    if (length == 2 && path[at] == '.' && path[at + 1] == '.') return false;
    if (length != 1 || path[at] != '.') {
      const char kept = path[end];
      path[end] = '\0';
      struct stat entry {};
      const bool found = rare::fstatat(AT_FDCWD, path, &entry, AT_SYMLINK_NOFOLLOW) == 0;
      path[end] = kept;
      if (!found || S_ISLNK(entry.st_mode) || !fixed_in(holder, entry, writers)) return false;
      holder = entry;
      last = entry;
    }
    at = end;
  }
  return true;
}

}  // namespace certificate_decoder
