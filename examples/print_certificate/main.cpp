// SPDX-License-Identifier: Apache-2.0
// Prints the key id and principals of one OpenSSH certificate.
//
//   print_certificate "$(cat id_ed25519-cert.pub)"
//   print_certificate "$(cut -d' ' -f2 id_ed25519-cert.pub)"
//
// The argument is either the certificate's base64 text or a whole .pub line,
// whose second field is then taken.
#include <cstdio>
#include <string_view>

#include "sshwire/sshwire.h"

namespace {

// Texts are bytes and may hold NULs, so they are written by length.
void print_text(std::FILE* out, const char* label, std::string_view text) {
  std::fputs(label, out);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
}

// "ALGORITHM BASE64 [COMMENT]" gives BASE64; a bare base64 text is itself.
std::string_view base64_field(std::string_view arg) {
  const auto first_space = arg.find(' ');
  if (first_space == std::string_view::npos) return arg;
  std::string_view rest = arg.substr(first_space + 1);
  return rest.substr(0, rest.find(' '));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BASE64-OR-PUB-LINE\n", argc > 0 ? argv[0] : "print_certificate");
    return 2;
  }

  sshwire::Result<sshwire::DecodedKey> key = sshwire::decode_public_key(base64_field(argv[1]));
  if (!key) {
    std::fprintf(stderr, "key: %s\n", key.error().c_str());
    return 1;
  }
  const sshwire::SshCertificate* cert = key.value().certificate();
  if (cert == nullptr) {
    print_text(stderr, "not a certificate: ", key.value().key().algorithm);
    return 1;
  }

  print_text(stdout, "key id: ", cert->KeyId);
  if (!cert->ValidPrincipals) {
    std::puts("principals: none");
    return 0;
  }
  for (std::string_view principal : *cert->ValidPrincipals)
    print_text(stdout, "principal: ", principal);
  return 0;
}
