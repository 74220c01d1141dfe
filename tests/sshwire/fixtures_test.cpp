// SPDX-License-Identifier: Apache-2.0
// Certificates made by ssh-keygen (tests/data/make_certs.sh), each read and
// compared field by field with the .expect file that the script wrote from
// the options it gave ssh-keygen. The directory is listed at run time, so a
// fixture added by the script is tested without touching this file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sshwire/sshwire.h"

namespace {

namespace fs = std::filesystem;
using sshwire::KeyKind;

constexpr std::string_view kCertSuffix = "-cert.pub";
constexpr std::string_view kExpectSuffix = ".expect";

fs::path cert_dir() { return fs::path(TEST_DATA_DIR) / "certs"; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Fixture names (file names less their suffix) of the files ending in `suffix`.
std::vector<std::string> names_with(std::string_view suffix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(cert_dir(), ec)) {
    const std::string file = entry.path().filename().string();
    if (ends_with(file, suffix)) names.push_back(file.substr(0, file.size() - suffix.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (;;) {
    const auto at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    const auto start = line.find_first_not_of(" \t\r\n", i);
    if (start == std::string_view::npos) break;
    const auto end = std::min(line.find_first_of(" \t\r\n", start), line.size());
    out.emplace_back(line.substr(start, end - start));
    i = end;
  }
  return out;
}

std::string hex(sshwire::Bytes b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto byte : b) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

std::uint64_t to_u64(const std::string& s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  EXPECT_TRUE(ec == std::errc() && end == s.data() + s.size()) << "not a number: " << s;
  return v;
}

std::optional<KeyKind> kind_named(const std::string& name) {
  static const std::map<std::string, KeyKind> kKinds = {
      {"rsa", KeyKind::Rsa},         {"dsa", KeyKind::Dsa},
      {"ecdsa", KeyKind::Ecdsa},     {"sk-ecdsa", KeyKind::SkEcdsa},
      {"ed25519", KeyKind::Ed25519}, {"sk-ed25519", KeyKind::SkEd25519},
  };
  const auto it = kKinds.find(name);
  if (it == kKinds.end()) return std::nullopt;
  return it->second;
}

// The lines of one .expect file. Every line must be used by a check, so a
// value the script records but the test forgets to compare shows up.
class Expectation {
 public:
  explicit Expectation(const std::string& text) {
    for (const auto& line : split(text, '\n')) {
      if (line.empty()) continue;
      const auto eq = line.find('=');
      if (eq == std::string::npos) {
        ADD_FAILURE() << "expect line without '=': " << line;
        continue;
      }
      if (!values_.emplace(line.substr(0, eq), line.substr(eq + 1)).second)
        ADD_FAILURE() << "expect key given twice: " << line.substr(0, eq);
    }
  }

  std::optional<std::string> optional(const std::string& key) {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    used_.insert(key);
    return it->second;
  }

  std::string required(const std::string& key) {
    auto v = optional(key);
    if (!v) ADD_FAILURE() << "expect file lacks " << key;
    return v.value_or("");
  }

  std::optional<std::string> when(bool needed, const std::string& key) {
    return needed ? required(key) : optional(key);
  }

  std::vector<std::string> unused() const {
    std::vector<std::string> out;
    for (const auto& [key, value] : values_)
      if (!used_.contains(key)) out.push_back(key);
    return out;
  }

 private:
  std::map<std::string, std::string> values_;
  std::set<std::string> used_;
};

// "<none>", or NAME[=VALUE] items joined by ";", in certificate order.
using Options = std::vector<std::pair<std::string, std::string>>;

Options expected_options(const std::string& text) {
  Options out;
  if (text == "<none>") return out;
  for (const auto& item : split(text, ';')) {
    const auto eq = item.find('=');
    out.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
  }
  return out;
}

Options actual_options(const sshwire::OptionList& list) {
  Options out;
  for (const auto& [name, value] : list) out.emplace_back(name, value);
  return out;
}

// Compares only when the expect file gives the value.
void expect_given(const std::optional<std::string>& want, std::string_view got, std::string_view what) {
  if (want) {
    EXPECT_EQ(got, *want) << what;
  }
}

// A key's contents against the expect lines under `prefix` ("key_" for the
// certified key, "signature_key_" for the CA). The certified key must have
// every line its kind implies; for the CA the lines are checked when given.
void check_key(const sshwire::SshPublicKey& key, Expectation& e, const std::string& prefix,
               bool complete) {
  const std::string kind_text = e.required(prefix + "kind");
  const auto kind = kind_named(kind_text);
  ASSERT_TRUE(kind) << "unknown kind in expect file: " << kind_text;
  ASSERT_EQ(key.kind(), *kind) << prefix << "kind";
  EXPECT_EQ(key.algorithm, e.required(prefix + "algorithm"));

  const auto bits = e.when(complete && (*kind == KeyKind::Rsa || *kind == KeyKind::Dsa), prefix + "bits");
  const auto exponent = e.when(complete && *kind == KeyKind::Rsa, prefix + "exponent");
  const bool ec = *kind == KeyKind::Ecdsa || *kind == KeyKind::SkEcdsa;
  const bool sk = *kind == KeyKind::SkEcdsa || *kind == KeyKind::SkEd25519;
  const auto curve = e.when(complete && ec, prefix + "curve");
  const auto bytes = e.when(complete && *kind != KeyKind::Rsa && *kind != KeyKind::Dsa, prefix + "bytes");
  const auto application = e.when(complete && sk, prefix + "application");

  std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, sshwire::RsaKey>) {
          expect_given(exponent, std::to_string(body.exponent), "exponent");
          expect_given(bits, std::to_string(body.N.magnitude_bits()), "modulus bits");
          EXPECT_FALSE(body.N.negative());
        } else if constexpr (std::is_same_v<T, sshwire::DsaKey>) {
          expect_given(bits, std::to_string(body.P.magnitude_bits()), "P bits");
          EXPECT_FALSE(body.Q.bytes.empty());
          EXPECT_FALSE(body.G.bytes.empty());
          EXPECT_FALSE(body.Y.bytes.empty());
        } else if constexpr (std::is_same_v<T, sshwire::EcdsaKey> ||
                             std::is_same_v<T, sshwire::SkEcdsaKey>) {
          expect_given(curve, sshwire::curve_name(body.curve), "curve");
          // The plain name of a certified ECDSA key follows its body's curve.
          const auto at = key.algorithm.find("nistp");
          ASSERT_NE(at, std::string_view::npos) << key.algorithm;
          EXPECT_EQ(key.algorithm.substr(at, 8), sshwire::curve_name(body.curve));
          expect_given(bytes, hex(body.KeyBytes), "point");
          const std::size_t l = sshwire::coordinate_size(body.curve);
          EXPECT_EQ(body.X.size(), l);
          EXPECT_EQ(body.Y.size(), l);
          if (body.KeyBytes.size() == 1 + 2 * l) {
            EXPECT_EQ(hex(body.X), hex(body.KeyBytes.subspan(1, l)));
            EXPECT_EQ(hex(body.Y), hex(body.KeyBytes.subspan(1 + l)));
          }
          if constexpr (std::is_same_v<T, sshwire::SkEcdsaKey>) expect_given(application, body.Application, "application");
        } else if constexpr (std::is_same_v<T, sshwire::Ed25519Key> ||
                             std::is_same_v<T, sshwire::SkEd25519Key>) {
          EXPECT_EQ(body.KeyBytes.size(), 32u);
          expect_given(bytes, hex(body.KeyBytes), "key bytes");
          if constexpr (std::is_same_v<T, sshwire::SkEd25519Key>) expect_given(application, body.Application, "application");
        }
      },
      key.body);
}

// Signature blob sizes fixed by the format and the signing key.
std::optional<std::size_t> blob_size(std::string_view format, const sshwire::SshPublicKey& ca) {
  if (format == "ssh-ed25519") return 64;
  if (format == "ssh-dss") return 40;  // r and s of 160 bits each
  if (format == "ssh-rsa" || format == "rsa-sha2-256" || format == "rsa-sha2-512") {
    if (const auto* rsa = std::get_if<sshwire::RsaKey>(&ca.body)) return (rsa->N.magnitude_bits() + 7) / 8;
  }
  return std::nullopt;  // ECDSA: two mpints of varying length
}

std::string cert_line(const std::string& name) {
  return read_file(cert_dir() / (name + std::string(kCertSuffix)));
}

std::vector<std::uint8_t> decode_or_fail(std::string_view text) {
  auto r = sshwire::base64_decode(text);
  if (!r.ok()) {
    ADD_FAILURE() << "base64: " << r.error();
    return {};
  }
  return {r.value().view().begin(), r.value().view().end()};
}

class KeygenCertificate : public ::testing::TestWithParam<std::string> {};

TEST_P(KeygenCertificate, HoldsExactlyTheFieldsItWasMadeWith) {
  const std::string& name = GetParam();
  const auto line = fields(cert_line(name));
  ASSERT_GE(line.size(), 2u) << "not an 'ALGORITHM BASE64' line";
  Expectation e(read_file(cert_dir() / (name + std::string(kExpectSuffix))));

  const std::vector<std::uint8_t> blob = decode_or_fail(line[1]);
  auto parsed = sshwire::parse_public_key(blob);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const sshwire::SshPublicKey& key = parsed.value();
  ASSERT_EQ(key.kind(), KeyKind::Certificate);
  const std::string algorithm = e.required("algorithm");
  EXPECT_EQ(key.algorithm, algorithm);
  EXPECT_EQ(line[0], algorithm);
  const sshwire::SshCertificate& cert = *key.certificate();

  EXPECT_FALSE(cert.Nonce.empty());
  {
    SCOPED_TRACE("certified key");
    check_key(cert.Key, e, "key_", true);
  }

  const std::string type = e.required("type");
  EXPECT_EQ(cert.CertType, type == "user"   ? sshwire::kUserCertificate
                          : type == "host" ? sshwire::kHostCertificate
                                           : 0u)
      << type;
  EXPECT_EQ(cert.Serial, to_u64(e.required("serial")));
  EXPECT_EQ(cert.KeyId, e.required("key_id"));

  const std::string principals = e.required("principals");
  if (principals == "<none>") {
    EXPECT_FALSE(cert.ValidPrincipals.has_value());
  } else if (!cert.ValidPrincipals) {
    ADD_FAILURE() << "ValidPrincipals absent, expected " << principals;
  } else {
    const std::vector<std::string> actual(cert.ValidPrincipals->begin(), cert.ValidPrincipals->end());
    EXPECT_EQ(actual, split(principals, ','));
  }

  EXPECT_EQ(cert.ValidAfter, to_u64(e.required("valid_after")));
  EXPECT_EQ(cert.ValidBefore, to_u64(e.required("valid_before")));
  EXPECT_EQ(actual_options(cert.CriticalOptions), expected_options(e.required("critical")));
  EXPECT_EQ(actual_options(cert.Extensions), expected_options(e.required("extensions")));
  EXPECT_TRUE(cert.Reserved.empty());

  {
    SCOPED_TRACE("signature key");
    check_key(cert.SignatureKey, e, "signature_key_", false);
  }
  EXPECT_EQ(cert.Signature.Format, e.required("signature_format"));
  EXPECT_FALSE(cert.Signature.Blob.empty());
  if (const auto size = blob_size(cert.Signature.Format, cert.SignatureKey)) {
    EXPECT_EQ(cert.Signature.Blob.size(), *size);
  }
  EXPECT_TRUE(cert.Signature.Rest.empty());

  EXPECT_TRUE(e.unused().empty()) << "unchecked expect keys, first: " << e.unused().front();
}

TEST_P(KeygenCertificate, DecodesTheSameWhenSplitAcrossLines) {
  const auto line = fields(cert_line(GetParam()));
  ASSERT_GE(line.size(), 2u);
  const std::string& text = line[1];
  const std::vector<std::uint8_t> one_line = decode_or_fail(text);
  ASSERT_FALSE(one_line.empty());

  for (const std::size_t width : {60u, 70u}) {
    for (const std::string_view brk : {"\n", "\r\n"}) {
      std::string wrapped;
      for (std::size_t i = 0; i < text.size(); i += width) {
        if (i != 0) wrapped += brk;
        wrapped += text.substr(i, width);
      }
      SCOPED_TRACE("width " + std::to_string(width) + (brk.size() == 2 ? " CRLF" : " LF"));
      EXPECT_EQ(decode_or_fail(wrapped), one_line);
      EXPECT_EQ(decode_or_fail(wrapped + std::string(brk)), one_line);
    }
  }
}

std::string case_name(const ::testing::TestParamInfo<std::string>& param) {
  std::string id = param.param;
  for (char& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return id;
}

INSTANTIATE_TEST_SUITE_P(Keygen, KeygenCertificate, ::testing::ValuesIn(names_with(kCertSuffix)), case_name);

// Guards the listing itself: a missing or half-written fixture set would
// otherwise just run fewer cases.
TEST(KeygenFixtures, EveryCertificateHasItsExpectations) {
  const auto certs = names_with(kCertSuffix);
  EXPECT_EQ(certs, names_with(kExpectSuffix));
  EXPECT_GE(certs.size(), 15u) << "run tests/data/make_certs.sh";
  EXPECT_TRUE(std::binary_search(certs.begin(), certs.end(), "example-ed25519-user"));
}

}  // namespace
