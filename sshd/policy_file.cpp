// SPDX-License-Identifier: Apache-2.0
#include "sshd/policy_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sshd_principals {

namespace {

// Static rather than on the heap, which the program otherwise does not
// need: pages are touched only as far as a file fills them. A role takes
// at least two bytes of the text, its own and a line feed.
char policyText[kMaxPolicyBytes + 1];
std::string_view policyRoles[kMaxPolicyBytes / 2 + 1];

constexpr mode_t kForeignWrite = S_IWGRP | S_IWOTH;

void add_error(Reason& why, int code) { why.add(": ").add(std::strerror(code)); }

// Whether a user other than root could change what `st` describes.
bool foreign(const struct stat& st) { return st.st_uid != 0 || (st.st_mode & kForeignWrite) != 0; }

// Why, for a foreign() one: "owned by uid 1000, not root".
void add_foreign(Reason& why, const struct stat& st) {
  if (st.st_uid != 0) {
    why.add("owned by uid ").add_number(st.st_uid).add(", not root");
  } else {
    why.add("writable by group or others (mode ").add_mode(st.st_mode).add(")");
  }
}

// Whether `path` is in the form realpath() gives: absolute, with no empty,
// "." or ".." part and no slash at the end.
bool plain(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() == 1) return true;
  if (path.back() == '/') return false;
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part(path.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The length of the folder above the plain path of `length` bytes.
std::size_t parent_length(const char* path, std::size_t length) {
  std::size_t slash = length - 1;
  while (slash > 0 && path[slash] != '/') --slash;
  return slash == 0 ? 1 : slash;
}

enum class Walk { safe, refused, link };

// Checks the folder of the first `length` bytes of the plain `path`, and
// every folder above it up to "/": each owned by root and not writable by
// group or others. A link on the way stops the walk: the path must then be
// resolved first.
Walk check_folders(const char* path, std::size_t length, Reason& why) {
  char folder[PATH_MAX];
  std::memcpy(folder, path, length);
  for (;;) {
    folder[length] = '\0';
    struct stat st;
    if (::lstat(folder, &st) != 0) {
      why.add(": cannot inspect folder ").add(folder);
      add_error(why, errno);
      return Walk::refused;
    }
    if (S_ISLNK(st.st_mode)) return Walk::link;
    if (!S_ISDIR(st.st_mode)) {
      why.add(": ").add(folder).add(" is not a folder");
      return Walk::refused;
    }
    if (foreign(st)) {
      why.add(": folder ").add(folder).add(" is ");
      add_foreign(why, st);
      return Walk::refused;
    }
    if (length == 1) return Walk::safe;
    length = parent_length(folder, length);
  }
}

// check_folders() for `path` (`length` bytes; of the folder itself with
// `folderOnly`, else of the folder above it), after resolving its links into
// `resolved` (`resolvedLength` bytes). A plain path without links is its
// own resolved form; realpath() is needed only where the walk meets a link,
// or `isLink` says that the last part is one.
Walk check_resolved(const char* path, std::size_t length, bool folderOnly, bool isLink, char* resolved,
                    std::size_t& resolvedLength, Reason& why) {
  if (!isLink && plain({path, length})) {
    std::memcpy(resolved, path, length + 1);
    resolvedLength = length;
    const Walk walk = check_folders(resolved, folderOnly ? length : parent_length(resolved, length), why);
    if (walk != Walk::link) return walk;
  }
  if (::realpath(path, resolved) == nullptr) {
    why.add(": cannot resolve it");
    add_error(why, errno);
    return Walk::refused;
  }
  resolvedLength = std::strlen(resolved);
  if (std::string_view(resolved, resolvedLength) != std::string_view(path, length))
    why.add(" (a link to ").add(resolved).add(")");
  const std::size_t folder = folderOnly ? resolvedLength : parent_length(resolved, resolvedLength);
  const Walk walk = check_folders(resolved, folder, why);
  if (walk != Walk::link) return walk;
  why.add(": a folder of it changed while it was checked");
  return Walk::refused;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The whole of the regular file `fd` of `size` bytes (at most
// kMaxPolicyBytes), into policyText.
bool read_all(int fd, std::size_t size, Reason& why) {
  std::size_t got = 0;
  // One byte more than the size: a file that grew since fstat shows it.
  while (got <= size) {
    const ssize_t n = ::read(fd, policyText + got, size + 1 - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      why.add(": cannot read it");
      add_error(why, errno);
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got != size) {
    why.add(" changed while it was read");
    return false;
  }
  return true;
}

}  // namespace

Policy::Policy() : roles(policyRoles) {}

PolicyRead read_policy(std::string_view folder, std::string_view account, Policy& policy, Reason& why) {
  char path[PATH_MAX];
  const std::size_t length = folder.size() + 1 + account.size();
  if (length >= sizeof path) {
    why.add("policy path of ").add(folder).add(" is too long");
    return PolicyRead::refused;
  }
  std::memcpy(path, folder.data(), folder.size());
  path[folder.size()] = '/';
  std::memcpy(path + folder.size() + 1, account.data(), account.size());
  path[length] = '\0';
  why.add("policy ").add(path);

  char resolved[PATH_MAX];
  std::size_t resolvedLength = 0;
  struct stat st;
  if (::lstat(path, &st) != 0) {
    const int code = errno;
    if (code != ENOENT) {
      why.add(": cannot inspect it");
      add_error(why, code);
      return PolicyRead::refused;
    }
    // No file: the account's own name only, but not from a folder where
    // another user could have removed the file, or could add one.
    path[folder.size()] = '\0';
    if (::lstat(path, &st) != 0 && errno == ENOENT) return PolicyRead::no_file;
    return check_resolved(path, folder.size(), true, false, resolved, resolvedLength, why) == Walk::safe
               ? PolicyRead::no_file
               : PolicyRead::refused;
  }

  if (check_resolved(path, length, false, S_ISLNK(st.st_mode), resolved, resolvedLength, why) != Walk::safe)
    return PolicyRead::refused;
  // What the checks are about is the file that the path leads to.
  if (std::string_view(resolved, resolvedLength) != std::string_view(path, length) && ::lstat(resolved, &st) != 0) {
    why.add(": cannot inspect it");
    add_error(why, errno);
    return PolicyRead::refused;
  }

  // Checked before it is opened, so that no device or FIFO is ever opened,
  // and again on the descriptor, which must be the file checked.
  if (!S_ISREG(st.st_mode)) {
    why.add(" is not a regular file");
    return PolicyRead::refused;
  }
  if (foreign(st)) {
    why.add(" is ");
    add_foreign(why, st);
    return PolicyRead::refused;
  }
  const int fd = ::open(resolved, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why.add(": cannot open it");
    add_error(why, errno);
    return PolicyRead::refused;
  }
  struct stat opened {};
  bool ok = ::fstat(fd, &opened) == 0 && same_file(st, opened) && S_ISREG(opened.st_mode) && !foreign(opened);
  if (!ok) why.add(" changed while it was checked");
  if (ok && static_cast<unsigned long long>(opened.st_size) > kMaxPolicyBytes) {
    why.add(" is larger than ").add_number(kMaxPolicyBytes).add(" bytes");
    ok = false;
  }
  const auto size = static_cast<std::size_t>(opened.st_size);
  ok = ok && read_all(fd, size, why);
  ::close(fd);
  if (!ok) return PolicyRead::refused;

  policy.text = {policyText, size};
  const PolicyText text = read_policy_text(policy.text, policy.roles);
  switch (text.fault) {
    case PolicyText::Fault::none:
      return PolicyRead::read;
    case PolicyText::Fault::nul_byte:
      why.add(": NUL byte in line ").add_number(text.line);
      break;
    case PolicyText::Fault::long_line:
      why.add(": line ").add_number(text.line).add(" is longer than ").add_number(kMaxPolicyLineBytes).add(" bytes");
      break;
    case PolicyText::Fault::too_many_roles:
      why.add(": too many roles from line ").add_number(text.line);
      break;
  }
  return PolicyRead::refused;
}

}  // namespace sshd_principals
