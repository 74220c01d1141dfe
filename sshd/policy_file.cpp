// SPDX-License-Identifier: Apache-2.0
#include "sshd/policy_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sshd/principals.h"

namespace sshd_principals {

namespace {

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

// Checks the folder `path` (absolute, links resolved) and every folder
// above it up to "/", cutting `path` as it goes up; says in `why` which
// one failed.
bool folders_fault(char* path, Reason& why) {
  for (;;) {
    struct stat st;
    if (::lstat(path, &st) != 0) {
      why.add(": cannot inspect folder ").add(path);
      add_error(why, errno);
      return true;
    }
    // The path was resolved: a link or a file here is a change since.
    if (!S_ISDIR(st.st_mode)) {
      why.add(": ").add(path).add(" changed while it was checked");
      return true;
    }
    if (foreign(st)) {
      why.add(": folder ").add(path).add(" is ");
      add_foreign(why, st);
      return true;
    }
    if (path[1] == '\0') return false;
    char* slash = std::strrchr(path, '/');
    slash[slash == path ? 1 : 0] = '\0';
  }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Not on the heap, which the program otherwise does not need: the pages
// are touched only as far as a file fills them.
char policyText[kMaxPolicyBytes + 1];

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

PolicyRead read_policy(std::string_view folder, std::string_view account, Policy& policy, Reason& why) {
  char path[PATH_MAX];
  if (folder.size() + 1 + account.size() >= sizeof path) {
    why.add("policy path of ").add(folder).add(" is too long");
    return PolicyRead::refused;
  }
  std::memcpy(path, folder.data(), folder.size());
  path[folder.size()] = '/';
  std::memcpy(path + folder.size() + 1, account.data(), account.size());
  path[folder.size() + 1 + account.size()] = '\0';
  why.add("policy ").add(path);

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
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) == nullptr) {
      if (errno == ENOENT) return PolicyRead::no_file;
      why.add(": cannot resolve its folder");
      add_error(why, errno);
      return PolicyRead::refused;
    }
    return folders_fault(resolved, why) ? PolicyRead::refused : PolicyRead::no_file;
  }

  char resolved[PATH_MAX];
  if (::realpath(path, resolved) == nullptr) {
    why.add(": cannot resolve it");
    add_error(why, errno);
    return PolicyRead::refused;
  }
  if (std::strcmp(resolved, path) != 0) why.add(" (a link to ").add(resolved).add(")");
  char folders[PATH_MAX];
  std::memcpy(folders, resolved, sizeof folders);
  char* slash = std::strrchr(folders, '/');
  slash[slash == folders ? 1 : 0] = '\0';
  if (folders_fault(folders, why)) return PolicyRead::refused;

  // Checked before it is opened, so that no device or FIFO is ever opened,
  // and again on the descriptor, which must be the file checked.
  if (::lstat(resolved, &st) != 0) {
    why.add(": cannot inspect it");
    add_error(why, errno);
    return PolicyRead::refused;
  }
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
  }
  return PolicyRead::refused;
}

}  // namespace sshd_principals
