// SPDX-License-Identifier: Apache-2.0
#include "sshd/principals.h"

#include <algorithm>
#include <cstring>

namespace sshd_principals {

std::string_view account_name_fault(std::string_view name) {
  if (name.empty()) return "it is empty";
  // The name becomes a file name in the policy folder.
  if (name.find('/') != std::string_view::npos) return "it holds a /";
  if (name.front() == '.') return "it begins with a dot";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // A line feed would make the name's second line an allowed role.
    if (byte < 0x20 || byte == 0x7F) return "it holds a control character";
  }
  if (name.size() > kMaxAccountBytes) return "it is longer than 255 bytes";
  return {};
}

namespace {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first `n` bytes of `text` (all when fewer): substr() would bring in
// the runtime's exceptions for a case that cannot arise here.
std::string_view first(std::string_view text, std::size_t n) { return {text.data(), std::min(n, text.size())}; }

std::string_view trimmed(std::string_view line) {
  line = first(line, line.find('#'));
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return line;
}

}  // namespace

void Roles::sort() { std::sort(room_.begin(), room_.begin() + static_cast<std::ptrdiff_t>(size_)); }

bool Roles::contains(std::string_view role) const { return std::binary_search(begin(), end(), role); }

PolicyText read_policy_text(std::string_view text, Roles& roles) {
  roles.clear();
  PolicyText result;
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t end = text.find('\n');
    const std::string_view line = first(text, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // sshd's reader stops a line at a NUL byte, a shell drops it: either
    // reads "ro\0ot" as another role than the other does.
    if (line.find('\0') != std::string_view::npos) result.fault = PolicyText::Fault::nul_byte;
    else if (line.size() > kMaxPolicyLineBytes) result.fault = PolicyText::Fault::long_line;
    const std::string_view role = trimmed(line);
    if (result.fault == PolicyText::Fault::none && !role.empty() && !roles.add(role))
      result.fault = PolicyText::Fault::too_many_roles;
    if (result.fault != PolicyText::Fault::none) {
      result.line = number;
      roles.clear();
      return result;
    }
  }
  roles.sort();
  return result;
}

std::size_t keep_allowed(char* lines, std::size_t size, std::string_view account, const Roles& roles) {
  std::size_t kept = 0;
  std::size_t next = 0;
  while (next < size) {
    const char* start = lines + next;
    const void* feed = std::memchr(start, '\n', size - next);
    const std::size_t length = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) : size - next;
    const std::string_view role(start, length);
    next += length + 1;
    if (!printable_role(role)) continue;
    if (role != account && !roles.contains(role)) continue;
    // The kept bytes never pass the line being read, so the move may
    // overlap but never overwrites a line still to come.
    std::memmove(lines + kept, start, length);
    kept += length;
    lines[kept++] = '\n';
  }
  return kept;
}

}  // namespace sshd_principals
