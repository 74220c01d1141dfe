// sshwire: a reader of SSH public-key blobs and OpenSSH certificates
// (RFC 4251 data types; key formats of RFC 4253, RFC 5656, RFC 8709; the
// OpenSSH certificate format v01 with its security-key types), with the
// base64 decoder and NIST curve point validation it relies on.
//
// Everything read is a view into the caller's bytes: keep the blob alive as
// long as the parsed key. Texts are bytes as they came (no character set is
// assumed); nothing is trimmed, converted or validated beyond the wire rules.
//
// Every refusal is a Result holding the exact failure text. Two texts differ
// from the plain letter of the wire reader's historic behaviour, on purpose:
//  - "ssh: unknown key algorithm: NAME" escapes each byte of NAME below 0x20
//    and 0x7F as \xHH (lowercase hex), so that a name chosen by whoever made
//    the input cannot start a forged line in a log it is written to.
//  - certificates nested as signature keys are followed to a depth of
//    kMaxNesting only (deeper than any command-line argument can hold), so
//    that no input can exhaust the stack; deeper input fails with
//    "ssh: certificate nesting too deep".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sshwire/cursor.h"
#include "sshwire/result.h"

namespace sshwire {

// ---- base64 ---------------------------------------------------------------

// Standard alphabet, padding required, CR and LF skipped anywhere. Failure:
// "illegal base64 data at input byte N".
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// ---- integers -------------------------------------------------------------

// An mpint as stored: big-endian two's complement, superfluous leading 0x00
// or 0xFF bytes allowed, no bytes meaning zero.
struct Mpint {
  Bytes bytes;

  bool negative() const { return !bytes.empty() && (bytes[0] & 0x80) != 0; }
  // Significant bits of the absolute value (0 for zero).
  std::size_t magnitude_bits() const;
};

// ---- curves ---------------------------------------------------------------

enum class Curve { P256, P384, P521 };

// Coordinate length in bytes: 32, 48, 66.
std::size_t coordinate_size(Curve c);
// "nistp256", "nistp384", "nistp521".
std::string_view curve_name(Curve c);

// SEC 1 uncompressed point: exactly 1 + 2L bytes, prefix 0x04, both
// coordinates below p, and y^2 = x^3 - 3x + b (mod p). Compressed points and
// the point at infinity are refused.
bool is_valid_point(Curve c, Bytes point);

// ---- keys -----------------------------------------------------------------

enum class KeyKind { Rsa, Dsa, Ecdsa, SkEcdsa, Ed25519, SkEd25519, Certificate };

struct RsaKey {
  Mpint E;
  Mpint N;
  std::uint32_t exponent = 0;  // E's value; odd, 3 to 16777215
};

struct DsaKey {
  Mpint P, Q, G, Y;
};

struct EcdsaKey {
  Curve curve = Curve::P256;  // the curve the body names
  Bytes KeyBytes;             // the whole SEC 1 point
  Bytes X, Y;
};

struct SkEcdsaKey {
  Curve curve = Curve::P256;  // always P-256
  Bytes KeyBytes;
  Bytes X, Y;
  std::string_view Application;
};

struct Ed25519Key {
  Bytes KeyBytes;  // 32 bytes
};

struct SkEd25519Key {
  Bytes KeyBytes;  // 32 bytes
  std::string_view Application;
};

struct SshCertificate;

struct SshPublicKey {
  // The algorithm name: as read for a complete blob; for a certificate's
  // certified key, the plain name of its row ("ecdsa-sha2-" and the curve
  // of its body for ECDSA).
  std::string_view algorithm;
  std::variant<RsaKey, DsaKey, EcdsaKey, SkEcdsaKey, Ed25519Key, SkEd25519Key,
               std::unique_ptr<SshCertificate>>
      body;

  SshPublicKey();
  SshPublicKey(SshPublicKey&&) noexcept;
  SshPublicKey& operator=(SshPublicKey&&) noexcept;
  ~SshPublicKey();

  KeyKind kind() const { return static_cast<KeyKind>(body.index()); }
  // Null unless kind() is Certificate.
  const SshCertificate* certificate() const;
};

struct SshSignature {
  std::string_view Format;
  Bytes Blob;
  Bytes Rest;  // only for the four security-key formats; empty otherwise
};

// Names and values in the order the certificate holds them, which the reader
// has checked to be strictly ascending by name.
using OptionList = std::vector<std::pair<std::string_view, std::string_view>>;

struct SshCertificate {
  Bytes Nonce;
  SshPublicKey Key;  // never a certificate
  std::uint64_t Serial = 0;
  std::uint32_t CertType = 0;
  std::string_view KeyId;
  // Absent when the certificate's principals field holds no bytes; a present
  // list holds at least one entry.
  std::optional<std::vector<std::string_view>> ValidPrincipals;
  std::uint64_t ValidAfter = 0;
  std::uint64_t ValidBefore = 0;
  OptionList CriticalOptions;
  OptionList Extensions;
  Bytes Reserved;
  SshPublicKey SignatureKey;  // any kind, another certificate included
  SshSignature Signature;
};

// Certificates nested deeper than this as signature keys are refused. A
// command-line argument (128 KiB) holds about 900 levels at most.
inline constexpr int kMaxNesting = 1024;

// Reads one complete key blob (algorithm name, then body) that must fill
// `blob` exactly. The result refers into `blob`.
Result<SshPublicKey> parse_public_key(Bytes blob);

}  // namespace sshwire
