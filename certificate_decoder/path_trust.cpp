// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/path_trust.h"

#include <fcntl.h>

#include <cstring>

#include "certificate_decoder/rare_calls.h"

namespace certificate_decoder {

namespace {

bool trusted_owner(uid_t owner) { return owner == 0 || owner == rare::geteuid(); }

bool writable_by_others(uid_t owner, mode_t mode) {
  return !trusted_owner(owner) || (mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether only `writers` can replace an entry owned by `entry` in `holder`.
bool fixed_in(const Owned& holder, uid_t entry, Writers writers) {
  if (writers == Writers::RootOnly) return holder.uid == 0 && (holder.mode & (S_IWGRP | S_IWOTH)) == 0;
  if (!writable_by_others(holder.uid, holder.mode)) return true;
  return (holder.mode & S_ISVTX) != 0 && trusted_owner(holder.uid) && trusted_owner(entry);
}

}  // namespace

bool others_can_write(const struct stat& folder) { return writable_by_others(folder.st_uid, folder.st_mode); }

bool others_can_write(const Owned& what) { return writable_by_others(what.uid, what.mode); }

bool fixed_path(char* path, std::size_t size, Writers writers, Owned& last) {
  struct stat info;  // read only where a lookup filled it
  // The root folder is root's alone: a user who could write it could
  // replace any file of the system, this one's binary included.
  Owned holder{0, S_IFDIR | 0755};
  if (size == 0 || path[0] != '/') {
    if (rare::fstatat(AT_FDCWD, ".", &info, 0) != 0) return false;
    holder = {info.st_uid, info.st_mode};
  }
  char* at = path;
  char* const end = path + size;
  for (;;) {
    while (at != end && *at == '/') ++at;
    if (at == end) break;
    auto* stop = static_cast<char*>(std::memchr(at, '/', static_cast<std::size_t>(end - at)));
    if (stop == nullptr) stop = end;
    // ".." leads out of the folders looked at; "." stays.
    if (at[0] == '.' && (stop - at == 1 || (stop - at == 2 && at[1] == '.'))) {
      if (stop - at == 2) return false;
      at = stop;
      continue;
    }
    const char kept = *stop;
    *stop = '\0';
    const bool found = rare::fstatat(AT_FDCWD, path, &info, AT_SYMLINK_NOFOLLOW) == 0;
    *stop = kept;
    if (!found || S_ISLNK(info.st_mode) || !fixed_in(holder, info.st_uid, writers)) return false;
    holder = {info.st_uid, info.st_mode};
    at = stop;
  }
  last = holder;
  return true;
}

}  // namespace certificate_decoder
