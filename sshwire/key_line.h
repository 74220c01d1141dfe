// SPDX-License-Identifier: Apache-2.0
// One line of an authorized_keys file or of a *.pub file, split into its
// options, key type, base64 and comment, as sshd reads such a line:
//
//   [options BLANKS] type BLANKS base64 [BLANKS comment]
//
//   for (std::string line; std::getline(file, line);) {
//     if (sshwire::is_blank_or_comment_line(line)) continue;
//     auto entry = sshwire::parse_key_line(line);
//     if (!entry) { report(entry.error()); continue; }  // names the byte offset
//     auto key = sshwire::decode_public_key(entry.value().base64);  // owns its bytes
//     if (!key) { report(key.error()); continue; }
//     if (key.value().key().algorithm != entry.value().type) continue;  // sshd refuses it too
//     use(entry.value().options, key.value());
//   }
//
// The rules, each as sshd 9.2 follows it in an AuthorizedKeysFile:
//  - Blanks are spaces and tabs, and any run of them separates two fields;
//    blanks before the first field are skipped. No other byte separates
//    (a CR, vertical tab or form feed is part of its field).
//  - The line has options exactly when its first field is not one of the
//    sixteen key types this library reads (matched byte for byte, as sshd
//    matches them). No option name is a key type, so every line that sshd
//    accepts is split here as sshd splits it.
//  - Options are separated by commas and end at the first blank outside a
//    quoted value. Each is a bare flag (NAME) or NAME="VALUE". A name is
//    any bytes but blanks, ',', '=' and '"'. A value must be quoted; inside
//    it blanks, tabs and commas are plain bytes, and \" stands for a quote:
//    only a quote is escaped, so any other backslash is kept, and \\" is a
//    backslash followed by a quote, not the end of the value. After the
//    closing quote comes ',' or a blank or the end of the options. Empty
//    options (",,", a leading or trailing ',') are skipped, as sshd skips
//    them; they are not in `options`.
//  - The comment is everything after the blanks that follow the base64,
//    blanks inside and at its end kept.
//  - A trailing LF, CRLF or lone CR (a line split at LF) is not part of
//    the line.
//
// Where sshd(8) says less or otherwise ("space-separated" fields, lines of
// up to 8 kilobytes), this follows what sshd does: tabs and runs of blanks
// separate, empty options are skipped, and a line may be of any length
// (sshd 9.2 reads one of 20 kB).
//
// It checks the line's shape only. The caller judges the rest, as sshd
// does before it uses a line: that the base64 decodes (base64_decode) to a
// key of exactly `type` (the key's `algorithm`), and that the options are
// ones it knows, with a value where one is needed and none where not
// (sshd compares names case-insensitively and refuses the whole line for
// an unknown one, which is kept here as written).
//
// Deliberately stricter than sshd: a NUL byte, or a LF before the line's
// end, anywhere in the line refuses it. sshd reads a line only up to a
// NUL, so the bytes after it would mean one thing to sshd and another to
// whoever reads the whole line; a LF inside means two lines.
//
// Every refusal has ErrorCode::MalformedKeyLine and the text
// "ssh: malformed key line at byte N: WHAT", N a 0-based offset into the
// line as given (leading blanks counted) and WHAT one of:
//   "NUL byte", "line feed inside the line"   wherever it stands, first
//   "no key in a blank line", "no key in a comment line"
//   "option without a name"                   at its '='
//   "quote outside an option value"           a '"' in a name
//   "option value does not start with a quote" the byte after '='
//   "no closing quote for the option value"   at its opening quote
//   "text after the closing quote of an option value"
//   "not a key type, nor is the field after it"
//                                             a lone first word, which may
//                                             be an unknown key type or a
//                                             flag before a missing one
//   "unknown key type after the options"
//   "no key type after the options", "no base64 after the key type"
// Nothing throws but allocation; the texts of the result are copies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sshwire/result.h"

namespace sshwire {

struct KeyOption {
  std::string name;                  // as written (sshd compares names case-insensitively; kept as written)
  std::optional<std::string> value;  // the text between the quotes, with \" unescaped; nullopt for a bare flag
};

// One line of an authorized_keys file or a *.pub file. Owns its text: nothing in it points into the line.
struct KeyLine {
  std::vector<KeyOption> options;  // empty when the line starts with the key type
  std::string type;                // e.g. "ssh-ed25519-cert-v01@openssh.com"
  std::string base64;              // the key's base64 text, as written
  std::string comment;             // the rest of the line after the blanks following the base64; may be empty
};

// True for a line a reader skips: empty, only blanks, or '#' after optional blanks (a trailing CR/LF ignored).
[[nodiscard]] bool is_blank_or_comment_line(std::string_view line);

// Reads one line (a trailing "\n" or "\r\n" is allowed and ignored). A failure carries ErrorCode::MalformedKeyLine
// (a new enumerator appended at the end of the ErrorCode enum) and a text that names the byte offset and what is wrong.
[[nodiscard]] Result<KeyLine> parse_key_line(std::string_view line);

}  // namespace sshwire
