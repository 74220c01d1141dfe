// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <pthread.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sshwire/sshwire.h"
#include "tests/wire_builder.h"

namespace {

using wire::Blob;
using wire::Cert;
using wire::cert_name;
using wire::hex;
using wire::str;
using wire::strs;

using sshwire::ErrorCode;

sshwire::Result<sshwire::SshPublicKey> parse(const Blob& b) {
  return sshwire::parse_public_key(sshwire::as_bytes(b));
}

// The code of every text the reader gives: the whole text, or its fixed
// start where a name or a number follows.
struct TextCode {
  std::string_view text;
  bool whole;
  ErrorCode code;
};
constexpr TextCode kTextCodes[] = {
    {"ssh: short read", true, ErrorCode::ShortRead},
    {"ssh: unknown key algorithm: ", false, ErrorCode::UnknownAlgorithm},
    {"ssh: trailing junk in public key", true, ErrorCode::TrailingJunk},
    {"ssh: parse error in message type 0", true, ErrorCode::ParseError},
    {"ssh: unmarshal error for field KeyId of type CertificateFields", true,
     ErrorCode::UnmarshalError},
    {"ssh: unmarshal error for field Curve of type ", true, ErrorCode::UnmarshalError},
    {"ssh: unmarshal error for field Application of type ", true, ErrorCode::UnmarshalError},
    {"ssh: exponent too large", true, ErrorCode::ExponentTooLarge},
    {"ssh: incorrect exponent", true, ErrorCode::IncorrectExponent},
    {"ssh: unsupported DSA key size ", false, ErrorCode::UnsupportedDsaSize},
    {"ssh: unsupported curve", true, ErrorCode::UnsupportedCurve},
    {"ssh: invalid curve point", true, ErrorCode::InvalidCurvePoint},
    {"invalid size ", false, ErrorCode::InvalidEd25519Size},
    {"ssh: certificate options are not in lexical order", true, ErrorCode::OptionsOutOfOrder},
    {"ssh: unexpected trailing data after certificate option value", true,
     ErrorCode::OptionValueTrailing},
    {"ssh: signature parse error", true, ErrorCode::SignatureParseError},
    {"ssh: certificate nesting too deep", true, ErrorCode::NestingTooDeep},
};

ErrorCode code_of_text(std::string_view text) {
  for (const TextCode& t : kTextCodes)
    if (t.whole ? text == t.text : text.starts_with(t.text)) return t.code;
  ADD_FAILURE() << "a text with no code: " << text;
  return ErrorCode::None;
}

// The text of a refusal, or "ok"; the code must be the one of the text.
std::string outcome(const Blob& b) {
  auto r = parse(b);
  EXPECT_EQ(r.code(), r.ok() ? ErrorCode::None : code_of_text(r.error())) << r.error();
  return r.ok() ? "ok" : r.error();
}

Cert with(void (*edit)(Cert&)) {
  Cert c;
  edit(c);
  return c;
}

const std::string kShort = "ssh: short read";
const std::string kParse = "ssh: parse error in message type 0";

// A DSA body whose P has `bits` significant bits (positive unless negated).
Blob dsa_body(std::size_t bits, bool negative = false) {
  // 0x80 00..00 is -(2^(bits-1)), of `bits` significant bits; a leading
  // zero byte makes it +2^(bits-1), of the same size.
  Blob p(bits / 8, '\0');
  p[0] = '\x80';
  if (!negative) p = Blob(1, '\0') + p;
  return str(p) + str(hex("05")) + str(hex("02")) + str(hex("03"));
}

struct Case {
  const char* what;
  Blob blob;
  std::string expect;
};

TEST(Reader, RefusesWithTheExactText) {
  const Case cases[] = {
      {"empty input", "", kShort},
      {"name cut short", wire::u32(10) + "ssh", kShort},
      {"unknown name", str("ssh-ed448") + wire::ed25519_body(),
       "ssh: unknown key algorithm: ssh-ed448"},
      {"letter case differs", str("SSH-ED25519") + wire::ed25519_body(),
       "ssh: unknown key algorithm: SSH-ED25519"},
      {"byte appended to a name", str("ssh-ed25519x") + wire::ed25519_body(),
       "ssh: unknown key algorithm: ssh-ed25519x"},
      {"security-key base name without suffix", str("sk-ssh-ed25519") + wire::ed25519_body(),
       "ssh: unknown key algorithm: sk-ssh-ed25519"},
      // Every byte outside printable ASCII is escaped, so that no reader of
      // the log can be made to see a line break or reordered text.
      {"C0 controls and DEL escaped, printable ASCII kept",
       str("evil\nname\x7f\x01\x1f \x7e"),
       "ssh: unknown key algorithm: evil\\x0aname\\x7f\\x01\\x1f \x7e"},
      {"C1 controls, CSI and NEL escaped", str("a\x80\x9b[2J\x9f\xc2\x85"),
       "ssh: unknown key algorithm: a\\x80\\x9b[2J\\x9f\\xc2\\x85"},
      {"line and paragraph separators, bidirectional override escaped",
       str("x\xe2\x80\xa8y\xe2\x80\xa9z\xe2\x80\xaeq\xff"),
       "ssh: unknown key algorithm: x\\xe2\\x80\\xa8y\\xe2\\x80\\xa9z\\xe2\\x80\\xaeq\\xff"},
      {"empty key body", str("ssh-ed25519"), kParse},
      {"trailing junk on a plain key", wire::ed25519_key() + "x", "ssh: trailing junk in public key"},
      {"ed25519 key cut short", str("ssh-ed25519") + wire::u32(32) + "abc", kShort},
      {"ed25519 key of 31 bytes", str("ssh-ed25519") + wire::ed25519_body(31),
       "invalid size 31 for Ed25519 public key"},
      {"ed25519 key of 33 bytes", str("ssh-ed25519") + wire::ed25519_body(33),
       "invalid size 33 for Ed25519 public key"},
      {"sk-ed25519 without application",
       str("sk-ssh-ed25519@openssh.com") + wire::ed25519_body(),
       "ssh: unmarshal error for field Application of type "},
      // Records are read whole before values are tested: a short key of
      // the wrong size still fails as a short read.
      {"sk-ed25519 wrong size, application cut short",
       str("sk-ssh-ed25519@openssh.com") + wire::ed25519_body(5) + wire::u32(9),
       "ssh: unmarshal error for field Application of type "},
      {"sk-ed25519 wrong size", str("sk-ssh-ed25519@openssh.com") + wire::ed25519_body(5) + str("ssh:"),
       "invalid size 5 for Ed25519 public key"},
      {"rsa exponent 0", str("ssh-rsa") + wire::rsa_body(""), "ssh: incorrect exponent"},
      {"rsa exponent 1", str("ssh-rsa") + wire::rsa_body(hex("01")), "ssh: incorrect exponent"},
      {"rsa exponent 2", str("ssh-rsa") + wire::rsa_body(hex("02")), "ssh: incorrect exponent"},
      {"rsa exponent 4", str("ssh-rsa") + wire::rsa_body(hex("04")), "ssh: incorrect exponent"},
      {"rsa exponent -3", str("ssh-rsa") + wire::rsa_body(hex("fd")), "ssh: incorrect exponent"},
      {"rsa exponent -3, padded", str("ssh-rsa") + wire::rsa_body(hex("fffffffffd")),
       "ssh: incorrect exponent"},
      {"rsa exponent 2^24", str("ssh-rsa") + wire::rsa_body(hex("01000000")), "ssh: exponent too large"},
      {"rsa exponent 2^24+1", str("ssh-rsa") + wire::rsa_body(hex("01000001")), "ssh: exponent too large"},
      {"rsa exponent -2^24", str("ssh-rsa") + wire::rsa_body(hex("ff000000")), "ssh: exponent too large"},
      {"rsa exponent -(2^24+1)", str("ssh-rsa") + wire::rsa_body(hex("feffffff")),
       "ssh: exponent too large"},
      {"rsa exponent too large beats even", str("ssh-rsa") + wire::rsa_body(hex("02000000")),
       "ssh: exponent too large"},
      {"rsa modulus cut short", str("ssh-rsa") + str(hex("03")) + wire::u32(4) + "ab", kShort},
      {"rsa bad exponent, modulus cut short", str("ssh-rsa") + str(hex("02")) + wire::u32(4), kShort},
      {"dsa P of 2048 bits", str("ssh-dss") + dsa_body(2048), "ssh: unsupported DSA key size 2048"},
      {"dsa P of 1023 bits", str("ssh-dss") + str(hex("40") + Blob(127, '\0')) + strs({"", "", ""}),
       "ssh: unsupported DSA key size 1023"},
      {"dsa P zero", str("ssh-dss") + strs({"", "", "", ""}), "ssh: unsupported DSA key size 0"},
      {"dsa Y missing", str("ssh-dss") + dsa_body(1024).substr(0, 4 + 129 + 12), kShort},
      {"ecdsa curve cut short", str("ecdsa-sha2-nistp256") + wire::u32(8) + "nist",
       "ssh: unmarshal error for field Curve of type "},
      {"ecdsa point cut short", str("ecdsa-sha2-nistp256") + str("nistp256") + wire::u32(65), kShort},
      {"ecdsa unknown curve", str("ecdsa-sha2-nistp256") + wire::ecdsa_body("nistp255"),
       "ssh: unsupported curve"},
      {"ecdsa compressed point", str("ecdsa-sha2-nistp256") +
                                     wire::ecdsa_body("nistp256", "\x03" + wire::p256_point().substr(1, 32)),
       "ssh: invalid curve point"},
      {"ecdsa point one byte long", str("ecdsa-sha2-nistp256") +
                                        wire::ecdsa_body("nistp256", wire::p256_point() + Blob(1, '\0')),
       "ssh: invalid curve point"},
      {"ecdsa P-256 point under P-384", str("ecdsa-sha2-nistp384") + wire::ecdsa_body("nistp384"),
       "ssh: invalid curve point"},
      {"ecdsa point off the curve",
       str("ecdsa-sha2-nistp256") + wire::ecdsa_body("nistp256", wire::p256_point().substr(0, 64) + "\xf6"),
       "ssh: invalid curve point"},
      {"ecdsa coordinate equal to p",
       str("ecdsa-sha2-nistp256") +
           wire::ecdsa_body("nistp256", hex("04ffffffff00000001000000000000000000000000ffffffffffffffffffffffff") +
                                            wire::p256_point().substr(33)),
       "ssh: invalid curve point"},
      {"sk-ecdsa of P-384", str("sk-ecdsa-sha2-nistp256@openssh.com") + wire::ecdsa_body("nistp384") + str("ssh:"),
       "ssh: unsupported curve"},
      {"sk-ecdsa bad point", str("sk-ecdsa-sha2-nistp256@openssh.com") +
                                 wire::ecdsa_body("nistp256", "\x04") + str("ssh:"),
       "ssh: invalid curve point"},
      {"sk-ecdsa bad curve, application cut short",
       str("sk-ecdsa-sha2-nistp256@openssh.com") + wire::ecdsa_body("nistp999") + wire::u32(1),
       "ssh: unmarshal error for field Application of type "},

      // Certificates.
      {"certificate with no body", str(cert_name("ssh-ed25519")), kShort},
      {"certificate ending after its nonce", str(cert_name("ssh-ed25519")) + str("n"), kParse},
      {"certificate ending after its key", Cert{}.blob().substr(0, 4 + 32 + 9 + 36), kParse},
      {"certified key refused before the fixed fields", with([](Cert& c) {
         c.key = wire::ed25519_body(31);
       }).blob().substr(0, 4 + 32 + 9 + 35 + 3),
       "invalid size 31 for Ed25519 public key"},
      {"serial cut short", Cert{}.blob().substr(0, 4 + 32 + 9 + 36 + 5), kShort},
      {"certificate type cut short", Cert{}.blob().substr(0, 4 + 32 + 9 + 36 + 10),
       kShort},
      {"key id cut short", Cert{}.blob().substr(0, 4 + 32 + 9 + 36 + 12 + 6),
       "ssh: unmarshal error for field KeyId of type CertificateFields"},
      {"principals field cut short",
       Cert{}.blob().substr(0, 4 + 32 + 9 + 36 + 12 + 10 + 3), kShort},
      {"signature field cut short", with([](Cert& c) { c.signature = ""; }).blob().substr(
                                        0, with([](Cert& c) { c.signature = ""; }).blob().size() - 1),
       kShort},
      {"byte after the signature field", with([](Cert& c) { c.trailer = "x"; }).blob(), kParse},
      {"whole record read before principals", with([](Cert& c) {
         c.principals = str("alice") + "\x00\x00";
         c.trailer = "x";
       }).blob(), kParse},
      {"principal with two stray bytes", with([](Cert& c) { c.principals = str("alice") + Blob(2, '\0'); }).blob(),
       kShort},
      {"principals field of three bytes", with([](Cert& c) { c.principals = Blob(3, '\0'); }).blob(), kShort},
      {"principal longer than the field", with([](Cert& c) { c.principals = str("alice") + str("bob").substr(0, 6); }).blob(),
       kShort},
      {"principal of length 2^32-1", with([](Cert& c) { c.principals = str("alice") + wire::u32(0xffffffff) + "x"; }).blob(),
       kShort},
      {"options in descending order",
       with([](Cert& c) { c.critical = wire::options({{"source-address", "::1"}, {"force-command", "x"}}); }).blob(),
       "ssh: certificate options are not in lexical order"},
      {"option name twice", with([](Cert& c) { c.extensions = wire::options({{"a", ""}, {"a", ""}}); }).blob(),
       "ssh: certificate options are not in lexical order"},
      {"order tested before the data is read",
       with([](Cert& c) { c.extensions = wire::options({{"b", ""}}) + str("a") + wire::u32(9); }).blob(),
       "ssh: certificate options are not in lexical order"},
      {"longer name after its prefix passes, then data cut short",
       with([](Cert& c) { c.extensions = wire::options({{"a", ""}}) + str("ab") + wire::u32(9); }).blob(), kShort},
      {"option name cut short", with([](Cert& c) { c.critical = wire::u32(5) + "ab"; }).blob(), kShort},
      {"option data holding a string and a byte",
       with([](Cert& c) { c.critical = str("force-command") + str(str("ls") + "x"); }).blob(),
       "ssh: unexpected trailing data after certificate option value"},
      {"option data string cut short",
       with([](Cert& c) { c.critical = str("force-command") + str(wire::u32(9) + "ls"); }).blob(), kShort},
      {"critical options before extensions",
       with([](Cert& c) {
         c.critical = wire::options({{"b", ""}, {"a", ""}});
         c.extensions = str("x");
       }).blob(),
       "ssh: certificate options are not in lexical order"},
      {"empty signature key", with([](Cert& c) { c.signature_key = ""; }).blob(), kShort},
      {"signature key with junk", with([](Cert& c) { c.signature_key = wire::ed25519_key() + "j"; }).blob(),
       "ssh: trailing junk in public key"},
      {"signature key of unknown kind", with([](Cert& c) { c.signature_key = str("ssh-foo"); }).blob(),
       "ssh: unknown key algorithm: ssh-foo"},
      {"signature key tested before the signature",
       with([](Cert& c) {
         c.signature_key = str("ssh-foo");
         c.signature = "";
       }).blob(),
       "ssh: unknown key algorithm: ssh-foo"},
      {"a fault two levels down beats the outer signature",
       with([](Cert& c) {
         Cert inner;
         inner.signature_key = str("ssh-foo");
         c.signature_key = inner.blob();
         c.signature = "";
       }).blob(),
       "ssh: unknown key algorithm: ssh-foo"},
      {"a fault in a nested certificate's fields beats the outer signature",
       with([](Cert& c) {
         Cert inner;
         inner.principals = str("alice") + Blob(2, '\0');
         c.signature_key = inner.blob();
         c.signature = str("ssh-rsa");
       }).blob(),
       kShort},
      {"a nested certificate's signature", with([](Cert& c) {
         Cert inner;
         inner.signature = str("ssh-rsa") + str("sig") + "x";
         c.signature_key = inner.blob();
       }).blob(),
       "ssh: signature parse error"},
      {"empty signature", with([](Cert& c) { c.signature = ""; }).blob(), "ssh: signature parse error"},
      {"signature blob cut short", with([](Cert& c) { c.signature = str("ssh-rsa") + wire::u32(3); }).blob(),
       "ssh: signature parse error"},
      {"byte after an rsa signature blob", with([](Cert& c) { c.signature = str("ssh-rsa") + str("sig") + "x"; }).blob(),
       "ssh: signature parse error"},
      {"rsa certificate with a bad exponent", with([](Cert& c) {
         c.name = cert_name("ssh-rsa");
         c.key = wire::rsa_body(hex("010000"));
       }).blob(),
       "ssh: incorrect exponent"},
      {"nesting one level too deep", wire::chain(sshwire::kMaxNesting + 2),
       "ssh: certificate nesting too deep"},
  };
  std::set<ErrorCode> seen;
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.blob), c.expect) << c.what;
    seen.insert(parse(c.blob).code());
  }
  // Every code but None and base64's is given by some row above.
  for (auto code = static_cast<int>(ErrorCode::ShortRead);
       code <= static_cast<int>(ErrorCode::NestingTooDeep); ++code)
    EXPECT_TRUE(seen.count(static_cast<ErrorCode>(code))) << "no row gives code " << code;
}

TEST(Reader, ReadsEveryCertificateField) {
  Cert c;
  c.nonce = "N0NCE";
  c.serial = 0x0102030405060708;
  c.type = 77;
  c.key_id = Blob("id\n\xff", 4);
  c.principals = strs({"alice", "", "ANY", "alice"});
  c.valid_after = 5;
  c.valid_before = 6;
  c.critical = wire::options({{"force-command", "ls"}, {"source-address", ""}});
  // Names ascend as unsigned bytes: 0xc0 sorts after every ASCII name.
  c.extensions = wire::options({{"a", ""}, {"ab", "v"}, {"b\xff", ""}, {"\xc0", ""}});
  c.reserved = "rsv";
  c.signature = str("sk-ssh-ed25519@openssh.com") + str("blob") + Blob("\x01\x00\x00\x00\x07", 5);
  const Blob blob = c.blob();
  auto r = parse(blob);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& key = r.value();
  EXPECT_EQ(key.kind(), sshwire::KeyKind::Certificate);
  EXPECT_EQ(key.algorithm, "ssh-ed25519-cert-v01@openssh.com");
  const sshwire::SshCertificate& cert = *key.certificate();
  EXPECT_EQ(sshwire::as_text(cert.Nonce), "N0NCE");
  EXPECT_EQ(cert.Key.kind(), sshwire::KeyKind::Ed25519);
  EXPECT_EQ(cert.Key.algorithm, "ssh-ed25519");
  EXPECT_EQ(cert.Serial, 0x0102030405060708u);
  EXPECT_EQ(cert.CertType, 77u);
  EXPECT_EQ(cert.KeyId, std::string_view("id\n\xff", 4));
  ASSERT_TRUE(cert.ValidPrincipals.has_value());
  EXPECT_EQ(*cert.ValidPrincipals, (std::vector<std::string_view>{"alice", "", "ANY", "alice"}));
  EXPECT_EQ(cert.ValidAfter, 5u);
  EXPECT_EQ(cert.ValidBefore, 6u);
  EXPECT_EQ(cert.CriticalOptions, (sshwire::OptionList{{"force-command", "ls"}, {"source-address", ""}}));
  EXPECT_EQ(cert.Extensions, (sshwire::OptionList{{"a", ""}, {"ab", "v"}, {"b\xff", ""}, {"\xc0", ""}}));
  EXPECT_EQ(sshwire::as_text(cert.Reserved), "rsv");
  EXPECT_EQ(cert.SignatureKey.kind(), sshwire::KeyKind::Ed25519);
  EXPECT_EQ(cert.Signature.Format, "sk-ssh-ed25519@openssh.com");
  EXPECT_EQ(sshwire::as_text(cert.Signature.Blob), "blob");
  EXPECT_EQ(sshwire::as_text(cert.Signature.Rest), std::string_view("\x01\x00\x00\x00\x07", 5));
}

TEST(Reader, PrincipalsAbsentEmptyOrListed) {
  Cert none;
  none.principals = "";
  auto r = parse(none.blob());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r.value().certificate()->ValidPrincipals.has_value());

  Cert one_empty;
  one_empty.principals = str("");
  r = parse(one_empty.blob());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r.value().certificate()->ValidPrincipals, std::vector<std::string_view>{""});
}

TEST(Reader, AcceptsWhatItDoesNotJudge) {
  const std::vector<std::pair<const char*, Cert>> cases = {
      {"expired, odd type, garbage signature, unknown options", with([](Cert& c) {
         c.valid_before = 1;
         c.valid_after = 9;
         c.type = 0xffffffff;
         c.signature = str("whatever") + str("\x01\x02");
         c.critical = wire::options({{"no-such-option", "x"}});
       })},
      {"empty nonce, key id, reserved", with([](Cert& c) {
         c.nonce = "";
         c.key_id = "";
         c.reserved = "";
         c.extensions = "";
       })},
      {"rsa exponents 3 and 16777215, negative modulus, padded exponent", with([](Cert& c) {
         c.name = cert_name("ssh-rsa");
         c.key = wire::rsa_body(hex("03"), hex("ff00"));
         c.signature_key = str("ssh-rsa") + wire::rsa_body(hex("00ffffff"));
       })},
      {"rsa exponent with superfluous leading zero bytes", with([](Cert& c) {
         c.name = cert_name("ssh-rsa");
         c.key = wire::rsa_body(hex("0000000000010001"));
       })},
      {"dsa of 1024 bits, also negative", with([](Cert& c) {
         c.name = cert_name("ssh-dss");
         c.key = dsa_body(1024);
         c.signature_key = str("ssh-dss") + dsa_body(1024, true);
       })},
      {"security-key ed25519 with its signature rest", with([](Cert& c) {
         c.name = cert_name("sk-ssh-ed25519");
         c.key = wire::ed25519_body() + str("ssh:");
         c.signature = str("sk-ssh-ed25519-cert-v01@openssh.com") + str("s") + "rest";
       })},
      {"ecdsa signature rest for the sk certificate name", with([](Cert& c) {
         c.signature = str("sk-ecdsa-sha2-nistp256-cert-v01@openssh.com") + str("s") + "r";
       })},
      {"a certificate as signature key", with([](Cert& c) {
         Cert inner;
         inner.signature_key = Cert{}.blob();
         c.signature_key = inner.blob();
       })},
  };
  for (const auto& [what, cert] : cases) {
    auto r = parse(cert.blob());
    EXPECT_TRUE(r.ok()) << what << ": " << r.error();
  }
}

TEST(Reader, EcdsaKeyTakesTheCurveOfItsBody) {
  // The P-384 generator under the P-256 certificate name.
  const Blob p384 = hex(
      "04aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7"
      "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f");
  Cert c;
  c.name = cert_name("ecdsa-sha2-nistp256");
  c.key = wire::ecdsa_body("nistp384", p384);
  auto r = parse(c.blob());
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& key = r.value().certificate()->Key;
  ASSERT_EQ(key.kind(), sshwire::KeyKind::Ecdsa);
  EXPECT_EQ(std::get<sshwire::EcdsaKey>(key.body).curve, sshwire::Curve::P384);
  EXPECT_EQ(key.algorithm, "ecdsa-sha2-nistp384");
}

Blob nested(int levels) { return wire::chain(levels); }

// The same chain with the outermost certificate's signature field emptied.
Blob nested_with_empty_outer_signature(int levels) {
  const Blob tail = str(Cert{}.signature);
  return nested(levels).substr(0, nested(levels).size() - tail.size()) + str("");
}

TEST(Reader, NestingIsBoundedNotTheStack) {
  // More levels than one command-line argument can carry still parse.
  auto ok = parse(nested(sshwire::kMaxNesting + 1));
  ASSERT_TRUE(ok.ok()) << ok.error();
  int levels = 0;
  for (const sshwire::SshPublicKey* k = &ok.value(); k->certificate(); k = &k->certificate()->SignatureKey)
    ++levels;
  EXPECT_EQ(levels, sshwire::kMaxNesting + 1);
  EXPECT_EQ(outcome(nested(sshwire::kMaxNesting + 2)), "ssh: certificate nesting too deep");
  EXPECT_EQ(outcome(nested(20000)), "ssh: certificate nesting too deep");
  // The outermost signature is examined last: only a chain that reads
  // cleanly to its end reports it.
  EXPECT_EQ(outcome(nested_with_empty_outer_signature(sshwire::kMaxNesting + 1)),
            "ssh: signature parse error");
  EXPECT_EQ(outcome(nested_with_empty_outer_signature(sshwire::kMaxNesting + 2)),
            "ssh: certificate nesting too deep");
}

TEST(Reader, DeepestChainOneArgumentHolds) {
  const auto smallest = [](int levels) {
    return wire::chain(levels, wire::smallest_certificate(), wire::smallest_key());
  };
  const Blob deepest = smallest(wire::kDeepestArgumentChain);
  EXPECT_LE(wire::base64(deepest).size(), 131071u);
  EXPECT_GT(wire::base64(smallest(wire::kDeepestArgumentChain + 1)).size(), 131071u);
  auto r = parse(deepest);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().algorithm, "ssh-rsa-cert-v01@openssh.com");
}

// Reading and freeing the deepest chain accepted, on a thread with a small
// stack: the stack used must not grow with the depth (under AddressSanitizer
// too, whose frames are a few times larger).
TEST(Reader, DeepestChainFitsA256KiBStack) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  std::string result;
  const auto run = [](void* out) -> void* {
    *static_cast<std::string*>(out) = outcome(nested(sshwire::kMaxNesting + 1));
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &result), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_EQ(result, "ok");
}

TEST(Mpint, MagnitudeBits) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0},       {"00", 0},      {"0000", 0},     {"01", 1},          {"7f", 7},
      {"0080", 8},   {"ff", 1},      {"fe", 2},       {"fd", 2},          {"80", 8},
      {"ff80", 8},   {"ff7f", 8},    {"ff00", 9},     {"ff000000", 25},   {"ff000001", 24},
      {"feffffff", 25}, {"00ffffff", 24}, {"01000000", 25}, {"ffffff00", 9},
  };
  for (const auto& [h, bits] : cases) {
    const Blob b = hex(h);
    EXPECT_EQ((sshwire::Mpint{sshwire::as_bytes(b)}.magnitude_bits()), bits) << h;
  }
}

}  // namespace
