// SPDX-License-Identifier: Apache-2.0
// What sshd-principals decides on bytes alone: which account names it takes,
// how a policy file reads, and which of the tool's lines it prints.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace sshd_principals {

// Longer names cannot name a file in the policy folder.
inline constexpr std::size_t kMaxAccountBytes = 255;

// Why `name` is refused as an account name ("is empty", ...), or an empty
// view when it is taken.
std::string_view account_name_fault(std::string_view name);

// A policy line may hold this many bytes before its line feed.
inline constexpr std::size_t kMaxPolicyLineBytes = 2048;

// The roles of a policy file, as views into its text, sorted once read.
// A few of them fit without the heap, which the program otherwise never
// touches.
class Roles {
 public:
  Roles() = default;
  Roles(const Roles&) = delete;
  Roles& operator=(const Roles&) = delete;

  // Empties the list and makes room for `count` roles.
  void reset(std::size_t count);
  void add(std::string_view role) { slots_[size_++] = role; }
  void sort();
  bool contains(std::string_view role) const;

  std::size_t size() const { return size_; }
  const std::string_view* begin() const { return slots_; }
  const std::string_view* end() const { return slots_ + size_; }

 private:
  static constexpr std::size_t kLocal = 64;
  std::string_view local_[kLocal];
  std::unique_ptr<std::string_view[]> heap_;
  std::string_view* slots_ = local_;
  std::size_t size_ = 0;
};

struct PolicyText {
  enum class Fault { none, nul_byte, long_line };
  Fault fault = Fault::none;
  std::size_t line = 0;  // 1-based line of the fault
};

// Reads `text` as sshd reads a principals file: from "#" to the line's end
// is a comment, blanks (space, tab) around a role and empty lines are
// ignored. The roles, views into `text`, go to `roles` sorted. A NUL byte or
// a line over kMaxPolicyLineBytes refuses the whole text: the first such
// line is reported, and `roles` is then left empty.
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
