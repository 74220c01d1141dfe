// SPDX-License-Identifier: Apache-2.0
// Decode-and-read of a whole key blob: the input as base64 text (the tool's
// path) and, so that the reader is reached without the encoding in the way,
// the same bytes as a raw blob. Every view of an accepted key is read, so
// that AddressSanitizer sees each one, and must lie inside the input; the
// reader's promises about what it accepts and the failure texts it may give
// are checked on the way.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "sshwire/sshwire.h"

namespace {

using sshwire::Bytes;
using sshwire::KeyKind;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "reader broke a promise: %s\n", what);
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) broken(what);
}

struct Algorithm {
  std::string_view name;
  KeyKind kind;
  bool certificate;
};

constexpr std::array<Algorithm, 16> kAlgorithms{{
    {"ssh-rsa", KeyKind::Rsa, false},
    {"ssh-dss", KeyKind::Dsa, false},
    {"ecdsa-sha2-nistp256", KeyKind::Ecdsa, false},
    {"ecdsa-sha2-nistp384", KeyKind::Ecdsa, false},
    {"ecdsa-sha2-nistp521", KeyKind::Ecdsa, false},
    {"sk-ecdsa-sha2-nistp256@openssh.com", KeyKind::SkEcdsa, false},
    {"ssh-ed25519", KeyKind::Ed25519, false},
    {"sk-ssh-ed25519@openssh.com", KeyKind::SkEd25519, false},
    {"ssh-rsa-cert-v01@openssh.com", KeyKind::Rsa, true},
    {"ssh-dss-cert-v01@openssh.com", KeyKind::Dsa, true},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", KeyKind::Ecdsa, true},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", KeyKind::Ecdsa, true},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", KeyKind::Ecdsa, true},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", KeyKind::SkEcdsa, true},
    {"ssh-ed25519-cert-v01@openssh.com", KeyKind::Ed25519, true},
    {"sk-ssh-ed25519-cert-v01@openssh.com", KeyKind::SkEd25519, true},
}};

const Algorithm* find_algorithm(std::string_view name) {
  for (const auto& a : kAlgorithms)
    if (a.name == name) return &a;
  return nullptr;
}

bool security_key_format(std::string_view f) {
  return f == "sk-ecdsa-sha2-nistp256@openssh.com" || f == "sk-ssh-ed25519@openssh.com" ||
         f == "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com" ||
         f == "sk-ssh-ed25519-cert-v01@openssh.com";
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool starts(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The reader may refuse only in these words, each with its own code.
bool known_failure(std::string_view e, sshwire::ErrorCode code) {
  using sshwire::ErrorCode;
  static constexpr std::pair<std::string_view, ErrorCode> kExact[] = {
      {"ssh: short read", ErrorCode::ShortRead},
      {"ssh: trailing junk in public key", ErrorCode::TrailingJunk},
      {"ssh: parse error in message type 0", ErrorCode::ParseError},
      {"ssh: unmarshal error for field KeyId of type CertificateFields", ErrorCode::UnmarshalError},
      {"ssh: unmarshal error for field Curve of type ", ErrorCode::UnmarshalError},
      {"ssh: unmarshal error for field Application of type ", ErrorCode::UnmarshalError},
      {"ssh: exponent too large", ErrorCode::ExponentTooLarge},
      {"ssh: incorrect exponent", ErrorCode::IncorrectExponent},
      {"ssh: unsupported curve", ErrorCode::UnsupportedCurve},
      {"ssh: invalid curve point", ErrorCode::InvalidCurvePoint},
      {"ssh: certificate options are not in lexical order", ErrorCode::OptionsOutOfOrder},
      {"ssh: unexpected trailing data after certificate option value",
       ErrorCode::OptionValueTrailing},
      {"ssh: signature parse error", ErrorCode::SignatureParseError},
      {"ssh: certificate nesting too deep", ErrorCode::NestingTooDeep},
  };
  for (const auto& [text, c] : kExact)
    if (e == text) return code == c;
  if (constexpr std::string_view p = "ssh: unknown key algorithm: "; starts(e, p)) {
    // Only printable ASCII of a chosen name may reach a log raw.
    for (char c : e.substr(p.size())) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b > 0x7e) return false;
    }
    return code == ErrorCode::UnknownAlgorithm;
  }
  if (constexpr std::string_view p = "ssh: unsupported DSA key size "; starts(e, p))
    return all_digits(e.substr(p.size())) && code == ErrorCode::UnsupportedDsaSize;
  if (constexpr std::string_view p = "invalid size "; starts(e, p)) {
    constexpr std::string_view s = " for Ed25519 public key";
    return e.size() > p.size() + s.size() && e.substr(e.size() - s.size()) == s &&
           all_digits(e.substr(p.size(), e.size() - p.size() - s.size())) &&
           code == ErrorCode::InvalidEd25519Size;
  }
  return false;
}

class Walker {
 public:
  explicit Walker(Bytes input) : input_(input) {}

  void key(const sshwire::SshPublicKey& k, int depth) {
    touch_anywhere(sshwire::as_bytes(k.algorithm));
    std::visit([&](const auto& body) { this->body(body, depth); }, k.body);
  }

  std::uint64_t sum() const { return sum_; }

 private:
  // Reads every byte, so that a view past its buffer cannot go unnoticed.
  void touch_anywhere(Bytes b) {
    for (auto x : b) sum_ += x;
  }
  void touch(Bytes b) {
    if (b.empty()) return;
    const auto lo = reinterpret_cast<std::uintptr_t>(input_.data());
    const auto p = reinterpret_cast<std::uintptr_t>(b.data());
    require(p >= lo && p - lo <= input_.size() && b.size() <= input_.size() - (p - lo),
            "a view outside the input");
    touch_anywhere(b);
  }
  void touch(std::string_view s) { touch(sshwire::as_bytes(s)); }

  void body(std::monostate, int) { require(false, "an accepted key that holds no key"); }
  void body(const sshwire::RsaKey& k, int) {
    touch(k.E.bytes);
    touch(k.N.bytes);
    require(k.exponent >= 3 && k.exponent <= 16777215 && k.exponent % 2 == 1,
            "RSA exponent out of range");
    require(!k.E.negative() && k.E.magnitude_bits() <= 24, "RSA exponent bytes");
  }
  void body(const sshwire::DsaKey& k, int) {
    for (const auto* m : {&k.P, &k.Q, &k.G, &k.Y}) touch(m->bytes);
    require(k.P.magnitude_bits() == 1024, "DSA P size");
  }
  void point(sshwire::Curve c, Bytes all, Bytes x, Bytes y) {
    touch(all);
    touch(x);
    touch(y);
    const std::size_t l = sshwire::coordinate_size(c);
    require(all.size() == 1 + 2 * l && all[0] == 0x04, "point length or prefix");
    require(x.size() == l && y.size() == l && x.data() == all.data() + 1 &&
                y.data() == all.data() + 1 + l,
            "coordinates are not the point's halves");
    require(sshwire::is_valid_point(c, all), "point off the curve");
  }
  void body(const sshwire::EcdsaKey& k, int) { point(k.curve, k.KeyBytes, k.X, k.Y); }
  void body(const sshwire::SkEcdsaKey& k, int) {
    require(k.curve == sshwire::Curve::P256, "security-key ECDSA curve");
    point(k.curve, k.KeyBytes, k.X, k.Y);
    touch(k.Application);
  }
  void body(const sshwire::Ed25519Key& k, int) {
    touch(k.KeyBytes);
    require(k.KeyBytes.size() == 32, "Ed25519 key size");
  }
  void body(const sshwire::SkEd25519Key& k, int) {
    touch(k.KeyBytes);
    require(k.KeyBytes.size() == 32, "Ed25519 key size");
    touch(k.Application);
  }
  void options(const sshwire::OptionList& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      touch(list[i].first);
      touch(list[i].second);
      if (i > 0) {
        // Unsigned byte order, a prefix before its extensions.
        const Bytes a = sshwire::as_bytes(list[i - 1].first);
        const Bytes b = sshwire::as_bytes(list[i].first);
        bool less = a.size() < b.size();
        for (std::size_t j = 0; j < a.size() && j < b.size(); ++j)
          if (a[j] != b[j]) {
            less = a[j] < b[j];
            break;
          }
        require(less, "option names not strictly ascending");
      }
    }
  }
  void body(const std::unique_ptr<sshwire::SshCertificate>& p, int depth) {
    require(p != nullptr, "certificate kind without a certificate");
    require(depth <= sshwire::kMaxNesting, "nesting beyond the bound");
    const sshwire::SshCertificate& c = *p;
    touch(c.Nonce);
    require(c.Key.kind() != KeyKind::Certificate, "a certified key that is a certificate");
    key(c.Key, depth + 1);
    sum_ += c.Serial + c.CertType + c.ValidAfter + c.ValidBefore;
    touch(c.KeyId);
    if (c.ValidPrincipals) {
      require(!c.ValidPrincipals->empty(), "a present principal list with no entry");
      for (auto s : *c.ValidPrincipals) touch(s);
    }
    options(c.CriticalOptions);
    options(c.Extensions);
    touch(c.Reserved);
    top_level(c.SignatureKey);
    key(c.SignatureKey, depth + 1);
    touch(c.Signature.Format);
    touch(c.Signature.Blob);
    touch(c.Signature.Rest);
    require(c.Signature.Rest.empty() || security_key_format(c.Signature.Format),
            "signature bytes after the blob kept for a plain format");
  }

 public:
  // A key read from a complete blob: its name is one of the sixteen and
  // decides its kind.
  void top_level(const sshwire::SshPublicKey& k) {
    // The name may be the reader's own copy of the table entry.
    touch_anywhere(sshwire::as_bytes(k.algorithm));
    const Algorithm* a = find_algorithm(k.algorithm);
    require(a != nullptr, "accepted an unknown algorithm name");
    if (a->certificate) {
      require(k.kind() == KeyKind::Certificate, "certificate name, other kind");
      require(k.certificate()->Key.kind() == a->kind, "certified key of the wrong kind");
    } else {
      require(k.kind() == a->kind, "plain name, other kind");
      require(k.certificate() == nullptr, "plain key holds a certificate");
    }
  }

 private:
  Bytes input_;
  std::uint64_t sum_ = 0;
};

volatile std::uint64_t g_sink;

void read_blob(Bytes blob) {
  const auto r = sshwire::parse_public_key(blob);
  if (!r.ok()) {
    if (!known_failure(r.error(), r.code())) {
      std::fprintf(stderr, "unexpected failure text or code %d: %s\n", static_cast<int>(r.code()),
                   r.error().c_str());
      std::abort();
    }
    return;
  }
  require(r.error().empty() && r.code() == sshwire::ErrorCode::None,
          "an accepted key with a failure text or code");
  Walker w(blob);
  w.top_level(r.value());
  w.key(r.value(), 0);
  g_sink = g_sink + w.sum();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes input(data, size);
  read_blob(input);
  const auto decoded = sshwire::base64_decode(sshwire::as_text(input));
  if (decoded.ok()) {
    read_blob(decoded.value());
  } else {
    require(starts(decoded.error(), "illegal base64 data at input byte ") &&
                decoded.code() == sshwire::ErrorCode::IllegalBase64,
            "base64 failure text or code");
  }
  return 0;
}
