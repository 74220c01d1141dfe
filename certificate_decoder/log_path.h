// SPDX-License-Identifier: Apache-2.0
// Opening the log's path: the folder made when missing, and the rule for
// folders other users can write.
#pragma once

#include <cstddef>
#include <string>

#include "certificate_decoder/line_writer.h"

namespace certificate_decoder {

// Permission bits asked for a log folder that the open creates (before the
// file-creation mask).
inline constexpr unsigned kLogFolderMode = 0755;

// The open log and what it is, or fd -1 and the description that the open
// failure line reports.
struct OpenedLog {
  int fd = -1;
  LogKind kind = LogKind::Stream;
  std::string failure;
};

// Opens `location`, "folder/name" of `size` bytes (NUL-terminated, changed
// while it is looked at and put back), the folder `folderSize` bytes long:
// the folder's last component created, one level, when missing; the file
// for appending, created with the owner's rw whatever the umask, never
// blocking, but waiting out a lease on a regular file. The path is taken a
// component at a time from the root or the working folder: a component in a
// folder that a user other than root and the running one can write must not
// be a symbolic link, and the log in such a folder must be a FIFO or a
// regular file of one link; links elsewhere are followed, their targets
// under the same rule.
OpenedLog open_log_path(char* location, std::size_t size, std::size_t folderSize);

}  // namespace certificate_decoder
