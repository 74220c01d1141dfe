// SPDX-License-Identifier: Apache-2.0
// Who can change a folder's entries, and a path looked up by name through
// folders whose entries no other user can change.
#pragma once

#include <sys/stat.h>

#include <cstddef>

namespace certificate_decoder {

// Whether a user other than root and the running one can add, remove or
// rename the folder's entries: it has another owner, or the group or other
// write bit (sticky or not; an ACL's named entries show in the group bits).
// The same test says whether others can change a file's bytes.
bool others_can_write(const struct stat& folder);

// Who may be able to change the entries of a path's folders for it to
// count as fixed.
enum class Writers {
  // Root and the running user, also through a sticky folder of theirs
  // whose entry is theirs too (only they can then rename or remove it).
  RootAndRunningUser,
  // Root alone: a path that not even the running user's other processes
  // can change.
  RootOnly,
};

// The owner and mode of what a path leads to.
struct Owned {
  uid_t uid;
  mode_t mode;
};

// Looks up `path`'s components one at a time by name, from the root or the
// working folder, without following any link, and says whether the whole
// of it is fixed: no component a symbolic link, and each one in a folder
// that only `writers` can change (the root folder counts as root's). Such
// a path leads to the same object
// every time it is opened, whoever else runs meanwhile. `path` is changed
// while it is looked at and put back; `last` gets its last component's
// owner and mode. False when anything cannot be looked up.
bool fixed_path(char* path, std::size_t size, Writers writers, Owned& last);

// others_can_write for what fixed_path found.
bool others_can_write(const Owned& what);

}  // namespace certificate_decoder
