// SPDX-License-Identifier: Apache-2.0
// What sshd-principals decides on bytes alone: which account names it takes,
// how a policy file reads, and which of the tool's lines it prints.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace sshd_principals {

// Longer names cannot name a file in the policy folder.
inline constexpr std::size_t kMaxAccountBytes = 255;

// Why `name` is refused as an account name ("is empty", ...), or an empty
// view when it is taken.
std::string_view account_name_fault(std::string_view name);

// A policy line may hold this many bytes before its line feed.
inline constexpr std::size_t kMaxPolicyLineBytes = 2048;

// The roles of a policy file, as views into its text, in room the caller
// gives (the program's is static: it needs no heap); sorted once read.
class Roles {
 public:
  explicit Roles(std::span<std::string_view> room) : room_(room) {}
  Roles(const Roles&) = delete;
  Roles& operator=(const Roles&) = delete;

  void clear() { size_ = 0; }
  // False when there is no room left.
  bool add(std::string_view role) {
    if (size_ == room_.size()) return false;
    room_[size_++] = role;
    return true;
  }
  void sort();
  bool contains(std::string_view role) const;

  std::size_t size() const { return size_; }
  const std::string_view* begin() const { return room_.data(); }
  const std::string_view* end() const { return room_.data() + size_; }

 private:
  std::span<std::string_view> room_;
  std::size_t size_ = 0;
};

struct PolicyText {
  enum class Fault { none, nul_byte, long_line, too_many_roles };
  Fault fault = Fault::none;
  std::size_t line = 0;  // 1-based line of the fault
};

// Reads `text` as sshd reads a principals file: from "#" to the line's end
// is a comment, blanks (space, tab) around a role and empty lines are
// ignored. The roles, views into `text`, go to `roles` sorted. A NUL byte, a
// line over kMaxPolicyLineBytes, or a role more than `roles` has room for
// refuses the whole text: the first such line is reported, and `roles` is
// then left empty.
PolicyText read_policy_text(std::string_view text, Roles& roles);

// sshd reads what comes before a blank in a line as key options and cuts
// at "#": such a role could only ever stand for another one.
constexpr bool printable_role(std::string_view role) {
  return !role.empty() && role.find_first_of(" \t#") == std::string_view::npos;
}

// Moves to the front of `lines`, in their order, those of its
// `size` bytes' lines (split at line feeds; a last one without its line
// feed gets one) that are printable roles equal to `account` or found in
// `roles`. Returns the kept bytes' length. `lines` must have room for
// size + 1 bytes.
std::size_t keep_allowed(char* lines, std::size_t size, std::string_view account, const Roles& roles);

}  // namespace sshd_principals
