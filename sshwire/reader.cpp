// SPDX-License-Identifier: Apache-2.0
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "sshwire/internal.h"
#include "sshwire/sshwire.h"

namespace sshwire {

SshPublicKey::SshPublicKey() = default;
// The source is left holding no key: a moved-from unique_ptr alternative
// would still say Certificate, with no certificate behind it.
SshPublicKey::SshPublicKey(SshPublicKey&& other) noexcept
    : algorithm(std::exchange(other.algorithm, {})), body(std::move(other.body)) {
  other.body.emplace<std::monostate>();
}
// What this key held is moved aside first and freed by the destructor, a
// level at a time, rather than by the variant's assignment.
SshPublicKey& SshPublicKey::operator=(SshPublicKey&& other) noexcept {
  if (this != &other) {
    SshPublicKey old(std::move(*this));
    algorithm = std::exchange(other.algorithm, {});
    body = std::move(other.body);
    other.body.emplace<std::monostate>();
  }
  return *this;
}
// A chain of certificates, each signed by the next, is freed one level at a
// time: left to the members, freeing would recurse once per level.
SshPublicKey::~SshPublicKey() {
  auto* chain = std::get_if<std::unique_ptr<SshCertificate>>(&body);
  if (chain == nullptr) return;
  std::unique_ptr<SshCertificate> cert = std::move(*chain);
  while (cert) {
    auto* next = std::get_if<std::unique_ptr<SshCertificate>>(&cert->SignatureKey.body);
    std::unique_ptr<SshCertificate> rest = next ? std::move(*next) : nullptr;
    cert = std::move(rest);
  }
}

const SshCertificate* SshPublicKey::certificate() const& {
  const auto* p = std::get_if<std::unique_ptr<SshCertificate>>(&body);
  return p ? p->get() : nullptr;
}

namespace {

// A failure's kind and text; ErrorCode::None, with no text, means success.
// Only failures build strings.
struct Status {
  std::string text;
  ErrorCode code = ErrorCode::None;

  bool failed() const { return code != ErrorCode::None; }
};

// Built in the caller's return slot: a text passed by value would be a local
// of every caller, each then given a stack canary.
Status failure(ErrorCode code, std::string_view text) { return {std::string(text), code}; }

constexpr std::string_view kShortRead = "ssh: short read";
constexpr std::string_view kParseError = "ssh: parse error in message type 0";
constexpr std::string_view kTrailingJunk = "ssh: trailing junk in public key";
constexpr std::string_view kSignatureParseError = "ssh: signature parse error";
// The fixed fields of a certificate (serial to signature) as one record; its
// name appears in the text of a key id that does not fit.
// An array rather than a view, so that it is read-only data with no pointer.
constexpr char kFixedFieldsRecord[] = "CertificateFields";

// Room for the longest algorithm name.
using RowName = RowText<44>;

struct Algorithm {
  RowName name;
  KeyKind kind;  // of the key itself, or of the certified key for a certificate
  bool certificate;
  RowName plain;  // the row's plain name
};

constexpr std::array<Algorithm, 16> kAlgorithms{{
    {"ssh-rsa", KeyKind::Rsa, false, "ssh-rsa"},
    {"ssh-rsa-cert-v01@openssh.com", KeyKind::Rsa, true, "ssh-rsa"},
    {"ssh-dss", KeyKind::Dsa, false, "ssh-dss"},
    {"ssh-dss-cert-v01@openssh.com", KeyKind::Dsa, true, "ssh-dss"},
    {"ecdsa-sha2-nistp256", KeyKind::Ecdsa, false, "ecdsa-sha2-nistp256"},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", KeyKind::Ecdsa, true, "ecdsa-sha2-nistp256"},
    {"ecdsa-sha2-nistp384", KeyKind::Ecdsa, false, "ecdsa-sha2-nistp384"},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", KeyKind::Ecdsa, true, "ecdsa-sha2-nistp384"},
    {"ecdsa-sha2-nistp521", KeyKind::Ecdsa, false, "ecdsa-sha2-nistp521"},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", KeyKind::Ecdsa, true, "ecdsa-sha2-nistp521"},
    {"sk-ecdsa-sha2-nistp256@openssh.com", KeyKind::SkEcdsa, false,
     "sk-ecdsa-sha2-nistp256@openssh.com"},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", KeyKind::SkEcdsa, true,
     "sk-ecdsa-sha2-nistp256@openssh.com"},
    {"ssh-ed25519", KeyKind::Ed25519, false, "ssh-ed25519"},
    {"ssh-ed25519-cert-v01@openssh.com", KeyKind::Ed25519, true, "ssh-ed25519"},
    {"sk-ssh-ed25519@openssh.com", KeyKind::SkEd25519, false, "sk-ssh-ed25519@openssh.com"},
    {"sk-ssh-ed25519-cert-v01@openssh.com", KeyKind::SkEd25519, true,
     "sk-ssh-ed25519@openssh.com"},
}};

const Algorithm* find_algorithm(std::string_view name) {
  for (const auto& a : kAlgorithms)
    if (a.name.view() == name) return &a;
  return nullptr;
}

bool is_security_key_format(std::string_view format) {
  const Algorithm* a = find_algorithm(format);
  return a && (a->kind == KeyKind::SkEcdsa || a->kind == KeyKind::SkEd25519);
}

bool find_curve(std::string_view name, Curve& out) {
  for (Curve c : {Curve::P256, Curve::P384, Curve::P521}) {
    if (curve_name(c) == name) {
      out = c;
      return true;
    }
  }
  return false;
}

std::string_view ecdsa_algorithm(Curve c) {
  switch (c) {
    case Curve::P256: return "ecdsa-sha2-nistp256";
    case Curve::P384: return "ecdsa-sha2-nistp384";
    case Curve::P521: return "ecdsa-sha2-nistp521";
  }
  return {};
}

// The name is chosen by whoever made the input and ends up in log files.
// Only printable ASCII passes: C0 and C1 controls, and UTF-8 sequences such
// as NEL, the line and paragraph separators or bidirectional overrides,
// could start or disguise a line for a reader that splits on them.
Status unknown_algorithm(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  Status status{"ssh: unknown key algorithm: ", ErrorCode::UnknownAlgorithm};
  std::string& text = status.text;
  for (char ch : name) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b > 0x7e) {
      text += "\\x";
      text += kHex[b >> 4];
      text += kHex[b & 15];
    } else {
      text += ch;
    }
  }
  return status;
}

Status unmarshal_error(std::string_view field, std::string_view record) {
  Status status{"ssh: unmarshal error for field ", ErrorCode::UnmarshalError};
  std::string& text = status.text;
  text += field;
  text += " of type ";
  text += record;
  return status;
}

// Reads a text field of a record, whose failure names the field.
bool read_text(Cursor& c, std::string_view& out) { return c.read_string(out); }

bool split_point(Curve curve, Bytes point, Bytes& x, Bytes& y) {
  const std::size_t len = coordinate_size(curve);
  Cursor c(point);
  std::uint8_t prefix = 0;
  return c.read_u8(prefix) && c.read_bytes(len, x) && c.read_bytes(len, y);
}

// One plain key body: the record's fields, then the value tests. What
// follows the last field stays in `c` for the caller. A certified key is
// named after its row, or after its body's curve for ECDSA.
Status read_key_body(KeyKind kind, std::string_view plain_name, bool certified, Cursor& c,
                     SshPublicKey& out) {
  if (c.empty()) return failure(ErrorCode::ParseError, kParseError);
  out.algorithm = plain_name;
  switch (kind) {
    case KeyKind::Rsa: {
      RsaKey k;
      if (!c.read_string(k.E.bytes) || !c.read_string(k.N.bytes))
        return failure(ErrorCode::ShortRead, kShortRead);
      if (k.E.magnitude_bits() > 24)
        return failure(ErrorCode::ExponentTooLarge, "ssh: exponent too large");
      // At most 24 significant bits: the value fits comfortably.
      std::int32_t e = k.E.negative() ? -1 : 0;
      Cursor ec(k.E.bytes);
      std::uint8_t b = 0;
      while (ec.read_u8(b)) e = static_cast<std::int32_t>(static_cast<std::uint32_t>(e) << 8 | b);
      if (e < 3 || e % 2 == 0)
        return failure(ErrorCode::IncorrectExponent, "ssh: incorrect exponent");
      k.exponent = static_cast<std::uint32_t>(e);
      out.body = k;
      return {};
    }
    case KeyKind::Dsa: {
      DsaKey k;
      if (!c.read_string(k.P.bytes) || !c.read_string(k.Q.bytes) || !c.read_string(k.G.bytes) ||
          !c.read_string(k.Y.bytes))
        return failure(ErrorCode::ShortRead, kShortRead);
      const std::size_t bits = k.P.magnitude_bits();
      if (bits != 1024)
        return failure(ErrorCode::UnsupportedDsaSize,
                       "ssh: unsupported DSA key size " + std::to_string(bits));
      out.body = k;
      return {};
    }
    case KeyKind::Ecdsa:
    case KeyKind::SkEcdsa: {
      std::string_view curve_text, application;
      Bytes point;
      if (!read_text(c, curve_text)) return unmarshal_error("Curve", "");
      if (!c.read_string(point)) return failure(ErrorCode::ShortRead, kShortRead);
      if (kind == KeyKind::SkEcdsa && !read_text(c, application))
        return unmarshal_error("Application", "");
      // Security keys are P-256 only; a plain key is of the curve its body
      // names, whatever the outer name says.
      Curve curve = Curve::P256;
      if (kind == KeyKind::SkEcdsa ? curve_text != curve_name(curve) : !find_curve(curve_text, curve))
        return failure(ErrorCode::UnsupportedCurve, "ssh: unsupported curve");
      Bytes x, y;
      if (!is_valid_point(curve, point) || !split_point(curve, point, x, y))
        return failure(ErrorCode::InvalidCurvePoint, "ssh: invalid curve point");
      if (kind == KeyKind::Ecdsa) {
        if (certified) out.algorithm = ecdsa_algorithm(curve);
        out.body = EcdsaKey{curve, point, x, y};
      } else {
        out.body = SkEcdsaKey{curve, point, x, y, application};
      }
      return {};
    }
    case KeyKind::Ed25519:
    case KeyKind::SkEd25519: {
      Bytes key;
      std::string_view application;
      if (!c.read_string(key)) return failure(ErrorCode::ShortRead, kShortRead);
      if (kind == KeyKind::SkEd25519 && !read_text(c, application))
        return unmarshal_error("Application", "");
      if (key.size() != 32)
        return failure(ErrorCode::InvalidEd25519Size,
                       "invalid size " + std::to_string(key.size()) + " for Ed25519 public key");
      if (kind == KeyKind::Ed25519)
        out.body = Ed25519Key{key};
      else
        out.body = SkEd25519Key{key, application};
      return {};
    }
    case KeyKind::None:
    case KeyKind::Certificate:
      break;
  }
  return failure(ErrorCode::ParseError, kParseError);
}

Status read_option_list(Bytes field, OptionList& out) {
  // A name and a data field take at least 8 bytes: one allocation.
  out.reserve(field.size() / 8);
  Cursor c(field);
  std::string_view previous;
  bool first = true;
  while (!c.empty()) {
    std::string_view name;
    if (!c.read_string(name)) return failure(ErrorCode::ShortRead, kShortRead);
    // Names must strictly ascend, bytes compared unsigned; checked before
    // this pair's data is read.
    if (!first && name.compare(previous) <= 0)
      return failure(ErrorCode::OptionsOutOfOrder,
                     "ssh: certificate options are not in lexical order");
    Bytes data;
    if (!c.read_string(data)) return failure(ErrorCode::ShortRead, kShortRead);
    std::string_view value;
    if (!data.empty()) {
      Cursor d(data);
      if (!d.read_string(value)) return failure(ErrorCode::ShortRead, kShortRead);
      if (!d.empty())
        return failure(ErrorCode::OptionValueTrailing,
                       "ssh: unexpected trailing data after certificate option value");
    }
    out.emplace_back(name, value);
    previous = name;
    first = false;
  }
  return {};
}

// A certificate's fields after its name, all but the signature key, whose
// bytes are left in `signature_key` for the caller to read next. The
// signature is examined here too, but a fault in it only sets
// `bad_signature`: see read_key_blob.
Status read_certificate(const Algorithm& algorithm, Cursor& c, SshCertificate& cert,
                        Bytes& signature_key, bool& bad_signature) {
  if (!c.read_string(cert.Nonce)) return failure(ErrorCode::ShortRead, kShortRead);

  // The certified key's body continues straight into the fixed fields.
  if (Status s = read_key_body(algorithm.kind, algorithm.plain.view(), true, c, cert.Key);
      s.failed())
    return s;

  // The fixed fields are one record, read whole before any of its values
  // is looked into.
  if (c.empty()) return failure(ErrorCode::ParseError, kParseError);
  Bytes principals, critical, extensions, signature;
  if (!c.read_u64(cert.Serial) || !c.read_u32(cert.CertType))
    return failure(ErrorCode::ShortRead, kShortRead);
  if (!read_text(c, cert.KeyId)) return unmarshal_error("KeyId", kFixedFieldsRecord);
  if (!c.read_string(principals) || !c.read_u64(cert.ValidAfter) ||
      !c.read_u64(cert.ValidBefore) || !c.read_string(critical) || !c.read_string(extensions) ||
      !c.read_string(cert.Reserved) || !c.read_string(signature_key) ||
      !c.read_string(signature))
    return failure(ErrorCode::ShortRead, kShortRead);
  if (!c.empty()) return failure(ErrorCode::ParseError, kParseError);

  if (!principals.empty()) {
    // Counted first, so that the list takes one allocation of exactly its size.
    auto& list = cert.ValidPrincipals.emplace();
    const auto room = [&list](std::size_t n) {
      list.resize(n);
      return std::span<std::string_view>(list);
    };
    if (!Cursor(principals).read_all_strings(room))
      return failure(ErrorCode::ShortRead, kShortRead);
  }
  if (Status s = read_option_list(critical, cert.CriticalOptions); s.failed()) return s;
  if (Status s = read_option_list(extensions, cert.Extensions); s.failed()) return s;

  Cursor sig(signature);
  if (!sig.read_string(cert.Signature.Format) || !sig.read_string(cert.Signature.Blob)) {
    bad_signature = true;
  } else if (!sig.empty()) {
    // Security-key signatures carry flags and a counter after the blob.
    if (is_security_key_format(cert.Signature.Format))
      cert.Signature.Rest = sig.rest();
    else
      bad_signature = true;
  }
  return {};
}

// A complete key blob. A certificate's signature key may be another
// certificate, to kMaxNesting levels; they are read in a loop, one level
// after the other, so that the stack does not grow with the depth.
//
// The outcome is that of reading each signature key in full before its
// certificate's signature: any fault deeper in the chain wins over a fault
// in a signature. Every signature fault has the same text, so one flag,
// looked at once the chain has been read, is all the order needs.
Status read_key_blob(Cursor c, SshPublicKey& out) {
  bool bad_signature = false;
  SshPublicKey* key = &out;
  for (int depth = 0;; ++depth) {
    std::string_view name;
    if (!c.read_string(name)) return failure(ErrorCode::ShortRead, kShortRead);
    const Algorithm* algorithm = find_algorithm(name);
    if (!algorithm) return unknown_algorithm(name);
    if (!algorithm->certificate) {
      if (Status s = read_key_body(algorithm->kind, algorithm->name.view(), false, c, *key);
          s.failed())
        return s;
      if (!c.empty()) return failure(ErrorCode::TrailingJunk, kTrailingJunk);
      break;
    }
    if (depth > kMaxNesting)
      return failure(ErrorCode::NestingTooDeep, "ssh: certificate nesting too deep");
    key->algorithm = algorithm->name.view();
    SshCertificate& cert = *key->body.emplace<std::unique_ptr<SshCertificate>>(
        std::make_unique<SshCertificate>());
    Bytes signature_key;
    if (Status s = read_certificate(*algorithm, c, cert, signature_key, bad_signature); s.failed())
      return s;
    key = &cert.SignatureKey;
    c = Cursor(signature_key);
  }
  if (bad_signature)
    return failure(ErrorCode::SignatureParseError, kSignatureParseError);
  return {};
}

}  // namespace

// The key is read in its place in the result, which is returned as it is:
// the caller gets it without a move.
Result<SshPublicKey> parse_public_key(Bytes blob) {
  Result<SshPublicKey> result(std::in_place);
  if (Status s = read_key_blob(Cursor(blob), result.value()); s.failed())
    result = Result<SshPublicKey>::failure(s.code, std::move(s.text));
  return result;
}

Result<DecodedKey> read_public_key(ByteBuffer blob) {
  Result<DecodedKey> result(std::in_place);
  DecodedKey& decoded = result.value();
  decoded.bytes_ = std::move(blob);
  if (Status s = read_key_blob(Cursor(decoded.bytes_.view()), decoded.key_); s.failed())
    result = Result<DecodedKey>::failure(s.code, std::move(s.text));
  return result;
}

Result<DecodedKey> decode_public_key(std::string_view text) {
  Result<ByteBuffer> bytes = base64_decode(text);
  if (!bytes) return Result<DecodedKey>::failure(bytes.code(), std::move(bytes).error());
  return read_public_key(std::move(bytes).value());
}

bool internal::is_algorithm_name(std::string_view name) { return find_algorithm(name) != nullptr; }

}  // namespace sshwire
