// SPDX-License-Identifier: Apache-2.0
// Prints the fields of the OpenSSH certificates in *.pub or authorized_keys
// lines, every text escaped.
//
//   print_certificate id_ed25519-cert.pub          a file of lines
//   print_certificate "$(cat id_ed25519-cert.pub)"  one line
//
// An argument holding a blank (a space or a tab) is a line, as every key
// line holds one; any other is the name of a file, whose blank lines and
// '#' comments are skipped. Exit status 0 when every line was read, 1 when
// some line or key was refused (on stderr, with its line number), 2 for a
// wrong call or a file that cannot be read.
//
// Texts in a certificate are bytes chosen by whoever made it. Printed raw,
// a principal "nl\nx" would make two lines and a principal with a tab or a
// blank would split differently for whoever reads the output, so each text
// goes through escape(): a byte from '!' to '~' other than '\' stands for
// itself, '\' is written "\\", and any other byte (controls, the blank,
// bytes of 128 and up) as \xHH.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "sshwire/key_line.h"
#include "sshwire/sshwire.h"

namespace {

std::string escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '\\') {
      out += "\\\\";
    } else if (b > 0x20 && b < 0x7f) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// One output line of LABEL and escaped texts, separated by single blanks:
// no escaped text holds a blank, so the fields can be split again.
void print(std::FILE* out, std::string_view label, std::string_view text,
           std::string_view more = {}, bool with_more = false) {
  std::string line(label);
  line += ": ";
  line += escape(text);
  if (with_more) {
    line += ' ';
    line += escape(more);
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), out);
}

// Reads and prints one line; false when it or its key is refused.
bool print_line(std::string_view line, unsigned number) {
  const std::string where = "line " + std::to_string(number);
  const auto entry = sshwire::parse_key_line(line);
  if (!entry) {
    print(stderr, where, entry.error());
    return false;
  }
  const sshwire::KeyLine& fields = entry.value();
  // The key owns its bytes: nothing below can outlive them.
  const auto key = sshwire::decode_public_key(fields.base64);
  if (!key) {
    print(stderr, where, key.error());
    return false;
  }
  if (key.value().key().algorithm != fields.type) {
    print(stderr, where, "the key is not of the line's type " + fields.type);
    return false;
  }
  print(stdout, where, fields.type);
  for (const sshwire::KeyOption& option : fields.options)
    print(stdout, "option", option.name, option.value.value_or(""), option.value.has_value());
  if (!fields.comment.empty()) print(stdout, "comment", fields.comment);

  const sshwire::SshCertificate* cert = key.value().certificate();
  if (cert == nullptr) {
    std::puts("not a certificate");
    return true;
  }
  std::printf("type: %s\n", cert->CertType == sshwire::kUserCertificate   ? "user"
                            : cert->CertType == sshwire::kHostCertificate ? "host"
                                                                          : "other");
  std::printf("serial: %" PRIu64 "\n", cert->Serial);
  print(stdout, "key id", cert->KeyId);
  if (!cert->ValidPrincipals) std::puts("principals: none");
  else
    for (std::string_view principal : *cert->ValidPrincipals) print(stdout, "principal", principal);
  for (const auto& [name, value] : cert->CriticalOptions) print(stdout, "critical option", name, value, true);
  for (const auto& [name, value] : cert->Extensions) print(stdout, "extension", name, value, !value.empty());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE-OR-LINE\n", argc > 0 ? argv[0] : "print_certificate");
    return 2;
  }
  const std::string_view arg = argv[1];
  if (arg.find_first_of(" \t") != std::string_view::npos) return print_line(arg, 1) ? 0 : 1;

  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", escape(arg).c_str());
    return 2;
  }
  bool all_read = true;
  unsigned number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (sshwire::is_blank_or_comment_line(line)) continue;
    all_read = print_line(line, number) && all_read;
  }
  return all_read ? 0 : 1;
}
