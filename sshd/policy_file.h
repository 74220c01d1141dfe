// SPDX-License-Identifier: Apache-2.0
// An account's policy file, trusted only as sshd trusts its own principals
// files: with links resolved, the file and every folder up to "/" owned by
// root and not writable by group or others.
#pragma once

#include <cstddef>
#include <string_view>

#include "sshd/principals.h"
#include "sshd/reason.h"

namespace sshd_principals {

// Larger files are refused: a policy lists a few roles, not thousands.
inline constexpr std::size_t kMaxPolicyBytes = 64 * 1024;

// The text and roles live in static room of the program's, which the next
// read reuses: one Policy at a time.
struct Policy {
  Policy();
  std::string_view text;
  Roles roles;  // views into text
};

enum class PolicyRead {
  no_file,  // no entry of that name in the folder: the account's name only
  read,     // `policy` holds the roles
  refused,  // `why` says what was refused, from the policy's path on
};

// The policy of `account` (a name account_name_fault() takes) in `folder`
// (an absolute path).
PolicyRead read_policy(std::string_view folder, std::string_view account, Policy& policy, Reason& why);

}  // namespace sshd_principals
