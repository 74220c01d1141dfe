// SPDX-License-Identifier: Apache-2.0
// Writes an OpenSSH certificate line ("ssh-ed25519-cert-v01@openssh.com
// BASE64 large") of the decoded size given as the first argument (default:
// the largest whose base64 text fits in one command-line argument of
// 128 KiB, terminator included), padded with principals of six bytes (about
// 9,800 of them), and signed by a fresh Ed25519 key so that it is a
// certificate in every respect but the number of principals.
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "padded_cert.h"

namespace {

bool write_all(const std::string& s) {
  return ::write(STDOUT_FILENO, s.data(), s.size()) == static_cast<ssize_t>(s.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = 131071 / 4 * 3;
  if (argc > 1) size = std::strtoul(argv[1], nullptr, 10);
  wire::Cert cert = bench::padded_certificate(size, 6);

  EVP_PKEY* ca = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  unsigned char pub[32];
  std::size_t pub_len = sizeof pub;
  if (ca == nullptr || EVP_PKEY_get_raw_public_key(ca, pub, &pub_len) != 1 || pub_len != 32)
    return 1;
  cert.signature_key =
      wire::str("ssh-ed25519") + wire::str(std::string(reinterpret_cast<char*>(pub), 32));

  // Signed: everything before the signature field.
  cert.signature = "";
  std::string signed_part = cert.blob();
  signed_part.resize(signed_part.size() - 4);
  unsigned char sig[64];
  std::size_t sig_len = sizeof sig;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (md == nullptr || EVP_DigestSignInit(md, nullptr, nullptr, nullptr, ca) != 1 ||
      EVP_DigestSign(md, sig, &sig_len, reinterpret_cast<const unsigned char*>(signed_part.data()),
                     signed_part.size()) != 1 ||
      sig_len != 64)
    return 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(ca);
  cert.signature =
      wire::str("ssh-ed25519") + wire::str(std::string(reinterpret_cast<char*>(sig), 64));

  return write_all(cert.name + " " + wire::base64(cert.blob()) + " large\n") ? 0 : 1;
}
