// SPDX-License-Identifier: Apache-2.0
// sshwire: a reader of SSH public-key blobs and OpenSSH certificates
// (RFC 4251 data types; key formats of RFC 4253, RFC 5656, RFC 8709; the
// OpenSSH certificate format v01 with its security-key types), with the
// base64 decoder and NIST curve point validation it relies on.
//
// Typical use, from the base64 field of a "*-cert.pub" line:
//
//   auto key = sshwire::decode_public_key(text);  // a DecodedKey: bytes and key
//   if (!key) return fail(key.error());
//   if (const sshwire::SshCertificate* cert = key.value().certificate())
//     use(cert->KeyId, cert->ValidPrincipals);
//
// Lifetimes, in one rule: everything parsed views into the bytes it was
// read from. Give sshwire the bytes to own (base64 text, or a ByteBuffer by
// move) and it keeps them with the key in a DecodedKey, which can be moved
// and returned freely; give it a view (Bytes, parse_public_key) and keeping
// the bytes alive as long as the key is the caller's part. A call that would
// view into a temporary owner, or pass an owned ByteBuffer as a view without
// saying so, does not compile.
//
// It reads and structures; it judges nothing. No signature is verified, no
// validity period is compared with a clock, no certificate type, option or
// signing key is compared with any policy: that is the caller's job.
//
// Texts are bytes as they came (no character set is assumed); nothing is
// trimmed, converted or validated beyond the wire rules. C++20 (the headers
// stop with #error below it). Nothing throws but allocation (std::bad_alloc), and there is no
// global state: every function may be called from many threads at once.
//
// Every refusal is a Result holding its ErrorCode and the exact failure
// text (result.h lists which text has which code). Two refusals go
// beyond plain wire reading, on purpose:
//  - "ssh: unknown key algorithm: NAME" escapes each byte of NAME outside
//    printable ASCII (0x20 to 0x7E) as \xHH (lowercase hex), so that a name
//    chosen by whoever made the input cannot start or disguise a forged line
//    in a log it is written to: no C0 or C1 control, no NEL, U+2028 or
//    U+2029, no bidirectional override reaches it raw. Real names are plain
//    ASCII and come out unchanged.
//  - certificates nested as signature keys are followed to a depth of
//    kMaxNesting only (deeper than any command-line argument can hold);
//    deeper input fails with "ssh: certificate nesting too deep". The chain
//    is read and freed in loops, not by recursion, so the stack used does
//    not grow with the depth (see kMaxNesting).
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

// Bytes owned: what base64_decode gives. Move-only; a move keeps the bytes
// where they are, so views into them (Bytes, parsed keys) stay valid for as
// long as some ByteBuffer holds them. An lvalue converts to Bytes; a
// temporary does not, as the view would outlive it.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  // Takes the first `size` bytes of `bytes` as its contents.
  ByteBuffer(std::unique_ptr<std::uint8_t[]> bytes, std::size_t size)
      : bytes_(std::move(bytes)), size_(size) {}

  const std::uint8_t* data() const SSHWIRE_LIFETIMEBOUND { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  [[nodiscard]] Bytes view() const& SSHWIRE_LIFETIMEBOUND { return {bytes_.get(), size_}; }
  Bytes view() const&& = delete;  // would view bytes freed with the temporary
  operator Bytes() const& SSHWIRE_LIFETIMEBOUND { return view(); }
  operator Bytes() const&& = delete;

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

// Decodes base64 text (RFC 4648 standard alphabet, "=" padding required).
// CR and LF are skipped wherever they stand; an empty text, or one of CR and
// LF only, gives zero bytes. The unused low bits of the last character are
// ignored (QR== and QQ== both give 0x41).
// Refuses, with "illegal base64 data at input byte N" (N a 0-based offset
// into `text` that points at the fault, skipped CR and LF counted): any
// other byte outside the alphabet (space and tab included), "=" anywhere but
// at the end of the last group, anything but CR and LF after the padding,
// and a text that ends inside a group of four. Its code is IllegalBase64.
// The bytes are written once, into one allocation of 3 bytes for every 4
// of the text and 3 more (not zero-filled first, never copied). Runs of
// alphabet characters are decoded in blocks, with AVX2 where the x86-64
// machine has it and in portable C++ elsewhere (docs/performance.md has what
// each costs); any other byte goes through one careful group at a time.
[[nodiscard]] Result<ByteBuffer> base64_decode(std::string_view text);

// ---- integers -------------------------------------------------------------

// An mpint as stored (RFC 4251): big-endian two's complement, superfluous
// leading 0x00 or 0xFF bytes allowed, no bytes meaning zero. `bytes` views
// into the parsed blob; convert it with any big-integer library you like.
struct Mpint {
  Bytes bytes;

  bool negative() const { return !bytes.empty() && (bytes[0] & 0x80) != 0; }
  // Significant bits of the absolute value (0 for zero); a 1024-bit DSA P
  // gives 1024 whatever leading bytes it carries.
  [[nodiscard]] std::size_t magnitude_bits() const;
};

// ---- curves ---------------------------------------------------------------

enum class Curve { P256, P384, P521 };

// Coordinate length in bytes: 32, 48, 66.
[[nodiscard]] std::size_t coordinate_size(Curve c);
// "nistp256", "nistp384", "nistp521".
[[nodiscard]] std::string_view curve_name(Curve c);

// True for a SEC 1 uncompressed point of curve `c`: exactly 1 + 2L bytes
// (L = coordinate_size(c)), prefix 0x04, both coordinates below p, and
// y^2 = x^3 - 3x + b (mod p). False for anything else: compressed points
// (0x02, 0x03), the point at infinity, wrong lengths, coordinates >= p and
// points off the curve. There is no subgroup test, and none is needed: the
// NIST curves have cofactor 1.
[[nodiscard]] bool is_valid_point(Curve c, Bytes point);

// ---- keys -----------------------------------------------------------------
//
// Every Bytes and string_view member views into the blob the key was read
// from.

// The order of the alternatives of SshPublicKey::body. None: no key, what a
// default-constructed or moved-from key holds.
enum class KeyKind { None, Rsa, Dsa, Ecdsa, SkEcdsa, Ed25519, SkEd25519, Certificate };

// "ssh-rsa" (RFC 4253).
struct RsaKey {
  Mpint E;
  Mpint N;
  std::uint32_t exponent = 0;  // E's value; odd, 3 to 16777215
};

// "ssh-dss" (RFC 4253); P has exactly 1024 significant bits.
struct DsaKey {
  Mpint P, Q, G, Y;
};

// "ecdsa-sha2-nistp256/384/521" (RFC 5656); the point is on its curve.
struct EcdsaKey {
  Curve curve = Curve::P256;  // the curve the body names
  Bytes KeyBytes;             // the whole SEC 1 point
  Bytes X, Y;                 // its coordinates, coordinate_size(curve) each
};

// The security-key ECDSA kind (OpenSSH PROTOCOL.u2f).
struct SkEcdsaKey {
  Curve curve = Curve::P256;  // always P-256
  Bytes KeyBytes;
  Bytes X, Y;
  std::string_view Application;
};

// "ssh-ed25519" (RFC 8709).
struct Ed25519Key {
  Bytes KeyBytes;  // 32 bytes
};

// The security-key Ed25519 kind (OpenSSH PROTOCOL.u2f).
struct SkEd25519Key {
  Bytes KeyBytes;  // 32 bytes
  std::string_view Application;
};

struct SshCertificate;

// One parsed key of any kind. Move-only: a certificate owns its nested keys.
// A moved-from key holds no key (KeyKind::None, an empty algorithm).
struct SshPublicKey {
  // The algorithm name: as read for a complete blob; for a certificate's
  // certified key, the plain name of its row ("ecdsa-sha2-" and the curve
  // of its body for ECDSA).
  std::string_view algorithm;
  std::variant<std::monostate, RsaKey, DsaKey, EcdsaKey, SkEcdsaKey, Ed25519Key, SkEd25519Key,
               std::unique_ptr<SshCertificate>>
      body;

  SshPublicKey();
  SshPublicKey(SshPublicKey&&) noexcept;
  SshPublicKey& operator=(SshPublicKey&&) noexcept;
  ~SshPublicKey();

  // Which alternative `body` holds. Read it without a throw:
  //   if (const auto* ed = std::get_if<sshwire::Ed25519Key>(&key.body)) ...
  // or with std::visit over all of them.
  KeyKind kind() const { return static_cast<KeyKind>(body.index()); }
  // The certificate when kind() is Certificate, else null (a plain key, or
  // none).
  const SshCertificate* certificate() const& SSHWIRE_LIFETIMEBOUND;
  // The certificate of a temporary key is freed with it.
  const SshCertificate* certificate() const&& = delete;
};

// A certificate's signature as stored. Not verified by anything here.
struct SshSignature {
  std::string_view Format;  // e.g. "ssh-ed25519", "rsa-sha2-512"
  Bytes Blob;
  Bytes Rest;  // only for the four security-key formats; empty otherwise
};

// Names and values in the order the certificate holds them, which the reader
// has checked to be strictly ascending by name.
using OptionList = std::vector<std::pair<std::string_view, std::string_view>>;

// The two certificate types OpenSSH defines (SshCertificate::CertType).
inline constexpr std::uint32_t kUserCertificate = 1;
inline constexpr std::uint32_t kHostCertificate = 2;

// An OpenSSH certificate (PROTOCOL.certkeys, v01), fields in wire order.
// Values are as stored: nothing is checked against a clock or a policy.
struct SshCertificate {
  Bytes Nonce;
  SshPublicKey Key;  // never a certificate
  std::uint64_t Serial = 0;
  std::uint32_t CertType = 0;  // kUserCertificate, kHostCertificate, or any other value as stored
  std::string_view KeyId;
  // Absent when the certificate's principals field holds no bytes; a present
  // list holds at least one entry.
  std::optional<std::vector<std::string_view>> ValidPrincipals;
  std::uint64_t ValidAfter = 0;   // seconds since the epoch, as stored
  std::uint64_t ValidBefore = 0;  // 0xffffffffffffffff: forever
  OptionList CriticalOptions;
  OptionList Extensions;
  Bytes Reserved;
  SshPublicKey SignatureKey;  // any kind, another certificate included
  SshSignature Signature;
};

// Certificates nested deeper than this as signature keys are refused: the
// top certificate and kMaxNesting more below it are read. A command-line
// argument (128 KiB) holds 901 levels at most, 109 bytes being the smallest
// certificate. A level costs heap (one SshCertificate) but no stack: a
// thread that parses and frees a chain peaks at the same 5.3 KB of stack
// for 1 level and for 1,025 (x86-64, g++ 12 -O2; 16 KB under
// AddressSanitizer), so the deepest chain fits glibc's smallest thread
// stack, 16 KiB.
inline constexpr int kMaxNesting = 1024;

// Reads one complete key blob (algorithm name, then body) that must fill
// `blob` exactly: a plain key of the six kinds or a certificate (the eight
// "*-cert-v01@openssh.com" names). Names are matched byte for byte. The
// result refers into `blob`, which must outlive it: the borrowing form, for
// bytes the caller keeps; read_public_key and decode_public_key below keep
// them for you.
//
// Refuses, stopping at the first fault, with one of these texts (and the
// ErrorCode after it):
//   "ssh: short read"                      a field runs past its end, or
//                                          `blob` is empty; ShortRead
//   "ssh: unknown key algorithm: NAME"     NAME escaped as described above;
//                                          UnknownAlgorithm
//   "ssh: trailing junk in public key"     bytes after a plain key's body;
//                                          TrailingJunk
//   "ssh: parse error in message type 0"   an empty key body; nothing after
//                                          a certificate's key; bytes after
//                                          its signature; ParseError
//   "ssh: unmarshal error for field F of type T"
//                                          KeyId (T CertificateFields), or
//                                          Curve, Application (T empty);
//                                          UnmarshalError
//   "ssh: exponent too large", "ssh: incorrect exponent"   RSA E;
//                                          ExponentTooLarge, IncorrectExponent
//   "ssh: unsupported DSA key size N"      P not of 1024 bits; UnsupportedDsaSize
//   "ssh: unsupported curve", "ssh: invalid curve point"   ECDSA;
//                                          UnsupportedCurve, InvalidCurvePoint
//   "invalid size N for Ed25519 public key"             InvalidEd25519Size
//   "ssh: certificate options are not in lexical order" OptionsOutOfOrder
//   "ssh: unexpected trailing data after certificate option value"
//                                                       OptionValueTrailing
//   "ssh: signature parse error"                        SignatureParseError
//   "ssh: certificate nesting too deep"    beyond kMaxNesting; NestingTooDeep
// A plain key is not refused: check certificate() when you need one.
[[nodiscard]] Result<SshPublicKey> parse_public_key(Bytes blob);
// A temporary owner of the bytes (a std::vector returned by a function) is
// freed when the statement ends, before the key that views into it is used.
template <class R>
  requires OwningTemporary<R>
Result<SshPublicKey> parse_public_key(R&&) = delete;
// A ByteBuffer is owned: read_public_key(std::move(buffer)) keeps it with
// the key. To borrow it instead, say so with parse_public_key(buffer.view()).
Result<SshPublicKey> parse_public_key(const ByteBuffer&) = delete;

// ---- keys with their bytes -------------------------------------------------

// A parsed key together with the bytes it views into, so that the two live
// and die together. Move-only; a move keeps both where they are on the heap,
// so a DecodedKey can be returned, stored in a container and moved at will
// while the views stay valid. What it hands out refers into it: keep the
// DecodedKey as long as you use them. A default-constructed or moved-from
// one holds no key (KeyKind::None) and no bytes.
class DecodedKey {
 public:
  DecodedKey() = default;
  DecodedKey(DecodedKey&&) noexcept = default;
  DecodedKey& operator=(DecodedKey&&) noexcept = default;

  const SshPublicKey& key() const& SSHWIRE_LIFETIMEBOUND { return key_; }
  const SshPublicKey& key() const&& = delete;  // freed with the temporary
  KeyKind kind() const { return key_.kind(); }
  // key().certificate(): the certificate, or null for a plain key.
  const SshCertificate* certificate() const& SSHWIRE_LIFETIMEBOUND { return key_.certificate(); }
  const SshCertificate* certificate() const&& = delete;
  // The complete key blob the key was read from.
  Bytes bytes() const& SSHWIRE_LIFETIMEBOUND { return bytes_.view(); }
  Bytes bytes() const&& = delete;

 private:
  friend Result<DecodedKey> read_public_key(ByteBuffer blob);
  ByteBuffer bytes_;
  SshPublicKey key_;
};

// parse_public_key of `blob`, kept with it: the same refusals; the bytes are
// taken, not copied, and freed with the result.
[[nodiscard]] Result<DecodedKey> read_public_key(ByteBuffer blob);

// base64_decode, then read_public_key: its refusals are those of the two,
// told apart by code (IllegalBase64 for the text, the others for the blob).
[[nodiscard]] Result<DecodedKey> decode_public_key(std::string_view text);

}  // namespace sshwire
