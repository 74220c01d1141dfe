// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/field_output.h"

#include <charconv>
#include <cstddef>
#include <cstring>

#include "certificate_decoder/log_file.h"
#include "certificate_decoder/quoted_text.h"
#include "certificate_decoder/standard_output.h"

namespace certificate_decoder {
namespace {

std::unique_ptr<char[]> buffer(std::size_t size) {
  // Not zero-filled: a page is touched only where text is written.
  return std::make_unique_for_overwrite<char[]>(size);
}

// Room for `size` bytes of the report's texts: the caller's scratch where
// they fit, else the report's own storage.
char* room(FieldReport& report, std::span<char> scratch, std::size_t size) {
  if (size <= scratch.size()) return scratch.data();
  report.storage = buffer(size);
  return report.storage.get();
}

char* put(char* out, std::string_view s) {
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

// At most 18 bytes.
char* put_hex(char* out, std::uint64_t value) {
  *out++ = '0';
  *out++ = 'x';
  return std::to_chars(out, out + 16, value, 16).ptr;
}

using Principals = std::optional<std::vector<std::string_view>>;

// The bytes of all entries, one more for each: what their lines take when
// all are printed, and a sixth of the room for their list rendering (each
// entry's quoted_bound and its separator).
std::size_t entry_bytes(const Principals& principals) {
  if (!principals) return 0;
  // The one more for each added once, after the loop.
  std::size_t bytes = principals->size();
  for (std::string_view p : *principals) bytes += p.size();
  return bytes;
}

constexpr std::size_t list_bound(std::size_t entryBytes) {
  return std::string_view("[]string(nil)").size() + 6 * entryBytes + kQuotedSlack;
}

// Writes the list rendering at `out`, with room for list_bound(), each
// entry by put_entry(out, entry), which returns the end of what it wrote,
// or nullptr to stop the rendering; the result is then nullptr too.
template <class PutEntry>
char* put_principals(char* out, const Principals& principals, PutEntry put_entry) {
  out = put(out, "[]string");
  if (!principals) return put(out, "(nil)");
  *out++ = '{';
  for (std::string_view p : *principals) {
    out = put_entry(out, p);
    if (out == nullptr) return nullptr;
    out = put(out, ", ");
  }
  if (!principals->empty()) out -= 2;  // the brace takes the last separator's place
  *out++ = '}';
  return out;
}

std::string_view text_between(const char* first, const char* last) {
  return {first, static_cast<std::size_t>(last - first)};
}

FieldReport refusal(std::string_view prefix, std::string_view principal, std::span<char> scratch) {
  FieldReport report;
  report.fatal = true;
  char* const start = room(report, scratch, prefix.size() + quoted_bound(principal.size()) + kQuotedSlack);
  report.message = text_between(start, put_quoted(put(start, prefix), principal).end);
  return report;
}

}  // namespace

void append_hex(std::string& out, std::uint64_t value) {
  char digits[18];
  out.append(digits, put_hex(digits, value));
}

void append_principals(std::string& out, const Principals& principals) {
  const auto rendering = buffer(list_bound(entry_bytes(principals)));
  const auto quote = [](char* entry, std::string_view p) { return put_quoted(entry, p).end; };
  out.append(rendering.get(), put_principals(rendering.get(), principals, [&](char* entry, std::string_view p) {
               return put_quoted_entry(entry, p, quote);
             }));
}

FieldReport plan_field(const sshwire::SshCertificate& parsedCertificate,
                       std::string_view returnOutput, std::string_view defaultRoleName,
                       std::span<char> scratch) {
  FieldReport report;
  if (returnOutput == "k") {
    constexpr std::string_view prefix = "Returning Key ID: ";
    const std::string_view keyId = parsedCertificate.KeyId;
    char* const start = room(report, scratch, prefix.size() + quoted_bound(keyId.size()) + kQuotedSlack);
    // The key id is printed whatever it holds.
    report.message = text_between(start, put_quoted(put(start, prefix), keyId).end);
    report.output = keyId;
    return report;
  }
  if (returnOutput == "s" || returnOutput == "v") {
    const bool serial = returnOutput == "s";
    const std::uint64_t value = serial ? parsedCertificate.Serial : parsedCertificate.ValidBefore;
    char* const digits = room(report, scratch, 64);
    char* const digitsEnd = std::to_chars(digits, digits + 20, value).ptr;  // 20 always suffice
    char* const message = digits + 20;
    char* end = put(message, serial ? "Returning Serial ID: " : "Returning Valid Before: ");
    report.message = text_between(message, put_hex(end, value));
    report.output = text_between(digits, digitsEnd);
    return report;
  }

  // Only the log line is written here: each printed line is the
  // certificate's own bytes and a line feed, handed over as they lie.
  const Principals& principals = parsedCertificate.ValidPrincipals;
  constexpr std::string_view prefix = "Returning Valid Principals: ";
  char* const message = room(report, scratch, prefix.size() + list_bound(entry_bytes(principals)));
  // A certificate with a principal to be printed that is refused
  // (principal_refusal) is refused, for its first such principal.
  std::string_view refusedPrincipal;
  std::string_view refusedFor;
  // Every principal that can be refused takes the general quoting.
  const auto quote_or_refuse = [&](char* entry, std::string_view p) -> char* {
    const Quoted q = put_quoted(entry, p);
    if (const std::string_view why = principal_refusal(p, q.refused); !why.empty() && p != defaultRoleName) {
      refusedPrincipal = p;
      refusedFor = why;
      return nullptr;
    }
    return q.end;
  };
  const char* const end = put_principals(put(message, prefix), principals, [&](char* entry, std::string_view p) {
    return put_quoted_entry(entry, p, quote_or_refuse);
  });
  if (end == nullptr) return refusal(refusedFor, refusedPrincipal, scratch);
  report.message = text_between(message, end);
  report.perLine = true;
  return report;
}

void print_field(const sshwire::SshCertificate& parsedCertificate,
                 std::string_view returnOutput, std::string_view defaultRoleName) {
  // Room on the stack for the log line of any usual certificate: no
  // allocation for it.
  char scratch[2048];
  const FieldReport report = plan_field(parsedCertificate, returnOutput, defaultRoleName, scratch);
  if (report.fatal) fatal_line(report.message);
  log_line(report.message);
  if (!report.perLine) {
    write_output(report.output);
    return;
  }
  if (!parsedCertificate.ValidPrincipals) return;
  OutputLines lines;
  for (std::string_view p : *parsedCertificate.ValidPrincipals) {
    if (p != defaultRoleName) lines.write(p);
  }
}

}  // namespace certificate_decoder
