// SPDX-License-Identifier: Apache-2.0
// Writes crafted seed inputs for the fuzz targets: the base64 texts at each
// failure offset, key blobs that reach every refusal of the reader and every
// key kind it accepts, and command lines of each outcome. Run by
// make_corpus.sh, which adds the real certificates and minimises the lot.
//
//   fuzz_make_seeds OUTDIR   (writes OUTDIR/fuzz_base64, fuzz_read, fuzz_cmdline)
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/wire_builder.h"

namespace {

using wire::Blob;
using wire::Cert;
using wire::cert_name;
using wire::hex;
using wire::str;
using wire::strs;

namespace fs = std::filesystem;
using namespace std::string_view_literals;

bool write_file(const fs::path& p, std::string_view bytes) {
  std::FILE* f = std::fopen(p.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

Cert edited(void (*edit)(Cert&)) {
  Cert c;
  edit(c);
  return c;
}

Blob dsa_body(std::size_t bits) {
  Blob p(bits / 8 + 1, '\0');
  p[1] = '\x80';
  return str(p) + str(hex("05")) + str(hex("02")) + str(hex("03"));
}

const Blob kP384 = hex(
    "04aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7"
    "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f");
const Blob kP521 = hex(
    "0400c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c1856a429bf97e7e31c2e5bd66"
    "011839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad0761353c7086a272c24088be94769fd16650");

std::vector<std::pair<std::string, Blob>> blobs() {
  std::vector<std::pair<std::string, Blob>> v = {
      {"empty", ""},
      {"name-short", wire::u32(10) + "ssh"},
      {"unknown-name", str("ssh-ed448") + wire::ed25519_body()},
      {"name-case", str("SSH-ED25519") + wire::ed25519_body()},
      {"name-control-bytes", str("evil\nname\x7f")},
      {"sk-without-suffix", str("sk-ssh-ed25519") + wire::ed25519_body()},
      {"empty-body", str("ssh-ed25519")},
      {"plain-ed25519", wire::ed25519_key()},
      {"trailing-junk", wire::ed25519_key() + "x"},
      {"ed25519-31", str("ssh-ed25519") + wire::ed25519_body(31)},
      {"sk-ed25519", str("sk-ssh-ed25519@openssh.com") + wire::ed25519_body() + str("ssh:")},
      {"sk-ed25519-no-app", str("sk-ssh-ed25519@openssh.com") + wire::ed25519_body()},
      {"rsa-3", str("ssh-rsa") + wire::rsa_body(hex("03"))},
      {"rsa-even", str("ssh-rsa") + wire::rsa_body(hex("04"))},
      {"rsa-negative", str("ssh-rsa") + wire::rsa_body(hex("fd"))},
      {"rsa-too-large", str("ssh-rsa") + wire::rsa_body(hex("01000001"))},
      {"rsa-padded", str("ssh-rsa") + wire::rsa_body(hex("0000010001"))},
      {"dsa-1024", str("ssh-dss") + dsa_body(1024)},
      {"dsa-2048", str("ssh-dss") + dsa_body(2048)},
      {"dsa-zero", str("ssh-dss") + strs({"", "", "", ""})},
      {"ecdsa-256", str("ecdsa-sha2-nistp256") + wire::ecdsa_body()},
      {"ecdsa-384", str("ecdsa-sha2-nistp384") + wire::ecdsa_body("nistp384", kP384)},
      {"ecdsa-521", str("ecdsa-sha2-nistp521") + wire::ecdsa_body("nistp521", kP521)},
      {"ecdsa-curve-short", str("ecdsa-sha2-nistp256") + wire::u32(8) + "nist"},
      {"ecdsa-unknown-curve", str("ecdsa-sha2-nistp256") + wire::ecdsa_body("nistp255")},
      {"ecdsa-compressed",
       str("ecdsa-sha2-nistp256") + wire::ecdsa_body("nistp256", "\x03" + wire::p256_point().substr(1, 32))},
      {"ecdsa-off-curve",
       str("ecdsa-sha2-nistp256") + wire::ecdsa_body("nistp256", wire::p256_point().substr(0, 64) + "\xf6")},
      {"ecdsa-x-is-p",
       str("ecdsa-sha2-nistp256") +
           wire::ecdsa_body("nistp256", hex("04ffffffff00000001000000000000000000000000ffffffffffffffffffffffff") +
                                            wire::p256_point().substr(33))},
      {"sk-ecdsa", str("sk-ecdsa-sha2-nistp256@openssh.com") + wire::ecdsa_body() + str("ssh:")},
      {"sk-ecdsa-384", str("sk-ecdsa-sha2-nistp256@openssh.com") + wire::ecdsa_body("nistp384", kP384) + str("ssh:")},
      {"cert-no-body", str(cert_name("ssh-ed25519"))},
      {"cert-after-nonce", str(cert_name("ssh-ed25519")) + str("n")},
      {"cert-after-key", Cert{}.blob().substr(0, 4 + 32 + 9 + 36)},
      {"cert-keyid-short", Cert{}.blob().substr(0, 4 + 32 + 9 + 36 + 12 + 6)},
      {"cert-default", Cert{}.blob()},
      {"cert-trailer", edited([](Cert& c) { c.trailer = "x"; }).blob()},
      {"cert-no-principals", edited([](Cert& c) { c.principals = ""; }).blob()},
      {"cert-one-empty-principal", edited([](Cert& c) { c.principals = str(""); }).blob()},
      {"cert-principal-stray", edited([](Cert& c) { c.principals = str("alice") + Blob(2, '\0'); }).blob()},
      {"cert-options",
       edited([](Cert& c) {
         c.critical = wire::options({{"force-command", "ls"}, {"source-address", "10.0.0.0/8"}});
         c.extensions = wire::options({{"no-touch-required", ""},
                                       {"permit-X11-forwarding", ""},
                                       {"permit-agent-forwarding", ""},
                                       {"permit-port-forwarding", ""},
                                       {"permit-pty", ""},
                                       {"permit-user-rc", ""}});
       }).blob()},
      {"cert-options-descending",
       edited([](Cert& c) { c.critical = wire::options({{"source-address", "::1"}, {"force-command", "x"}}); }).blob()},
      {"cert-option-twice", edited([](Cert& c) { c.extensions = wire::options({{"a", ""}, {"a", ""}}); }).blob()},
      {"cert-option-value-junk",
       edited([](Cert& c) { c.critical = str("force-command") + str(str("ls") + "x"); }).blob()},
      {"cert-sigkey-junk", edited([](Cert& c) { c.signature_key = wire::ed25519_key() + "j"; }).blob()},
      {"cert-sigkey-unknown", edited([](Cert& c) { c.signature_key = str("ssh-foo"); }).blob()},
      {"cert-empty-signature", edited([](Cert& c) { c.signature = ""; }).blob()},
      {"cert-signature-rest-plain",
       edited([](Cert& c) { c.signature = str("ssh-rsa") + str("sig") + "x"; }).blob()},
      {"cert-signature-rest-sk",
       edited([](Cert& c) { c.signature = str("sk-ssh-ed25519@openssh.com") + str("sig") + "\x01\x00\x00\x00\x07"; })
           .blob()},
      {"cert-rsa", edited([](Cert& c) {
                     c.name = cert_name("ssh-rsa");
                     c.key = wire::rsa_body();
                   }).blob()},
      {"cert-dsa", edited([](Cert& c) {
                     c.name = cert_name("ssh-dss");
                     c.key = dsa_body(1024);
                   }).blob()},
      {"cert-ecdsa-curve-mismatch", edited([](Cert& c) {
                                      c.name = cert_name("ecdsa-sha2-nistp256");
                                      c.key = wire::ecdsa_body("nistp384", kP384);
                                    }).blob()},
      {"cert-ecdsa-521", edited([](Cert& c) {
                           c.name = cert_name("ecdsa-sha2-nistp521");
                           c.key = wire::ecdsa_body("nistp521", kP521);
                         }).blob()},
      {"cert-sk-ecdsa", edited([](Cert& c) {
                          c.name = cert_name("sk-ecdsa-sha2-nistp256");
                          c.key = wire::ecdsa_body() + str("ssh:");
                        }).blob()},
      {"cert-sk-ed25519", edited([](Cert& c) {
                            c.name = cert_name("sk-ssh-ed25519");
                            c.key = wire::ed25519_body() + str("ssh:");
                          }).blob()},
  };
  Cert inner;
  inner.signature_key = Cert{}.blob();
  Cert outer;
  outer.signature_key = inner.blob();
  v.emplace_back("cert-nested", outer.blob());
  return v;
}

// Each of the base64 failure situations, and texts that decode.
const std::vector<std::string> kBase64 = {
    "", "\n\r\n", "QQ", "QUJDQ", "QQ=", "QQ=A", "QQ=\nA", "QQ==A", "QUJD=", "=QQQ", "Q=QQ", "QQ QQ",
    "QQ===", "QQ\n==", "QQ=\n=", "QR==", "QQQ=\r\n", "QUJD\r\nQUJD\nQQ==\n", "BASE64", "QQ==\n\t",
};

// Arguments, NUL-separated; the first is the invocation name.
const std::vector<std::string_view> kCommandLines = {
    "certificate_decoder"sv,
    "cd\0-h"sv,
    "cd\0--help=yes"sv,
    "cd\0-x"sv,
    "cd\0--x=1"sv,
    "cd\0-cert"sv,
    "cd\0---cert=x\0"sv,
    "cd\0-="sv,
    "cd\0-cert\0A\0--cert=B"sv,
    "cd\0-cert\0-output=k"sv,
    "cd\0-output=k\0extra\0-cert=Z"sv,
    "cd\0-output=k\0--\0-cert=Z"sv,
    "cd\0-output=k\0-\0-cert=Z"sv,
    "cd\0-cert=a=b\0-default_role\0\0-logsdir=/tmp/\0--logfilename\0x"sv,
    "cd\0-Cert=x"sv,
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  bool ok = true;
  for (const char* t : {"fuzz_base64", "fuzz_read", "fuzz_cmdline"}) fs::create_directories(out / t);
  int n = 0;
  for (const auto& text : kBase64) ok &= write_file(out / "fuzz_base64" / ("text-" + std::to_string(n++)), text);
  for (const auto& [name, blob] : blobs()) {
    ok &= write_file(out / "fuzz_read" / (name + ".bin"), blob);
    ok &= write_file(out / "fuzz_read" / (name + ".b64"), wire::base64(blob));
  }
  n = 0;
  for (auto line : kCommandLines) ok &= write_file(out / "fuzz_cmdline" / ("args-" + std::to_string(n++)), line);
  if (!ok) std::fprintf(stderr, "could not write every seed under %s\n", out.c_str());
  return ok ? 0 : 1;
}
