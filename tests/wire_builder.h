// SPDX-License-Identifier: Apache-2.0
// Test-side builder of SSH wire data: key blobs and certificates assembled
// field by field, so that a test states what it feeds the reader.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wire {

using Blob = std::string;  // raw bytes

inline Blob u32(std::uint32_t v) {
  Blob b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
  return b;
}

inline Blob u64(std::uint64_t v) {
  Blob b(8, '\0');
  for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (56 - 8 * i));
  return b;
}

inline Blob str(std::string_view s) { return u32(static_cast<std::uint32_t>(s.size())) + Blob(s); }

// Strings laid one after another (a principals field, an option's data).
inline Blob strs(std::initializer_list<std::string_view> items) {
  Blob out;
  for (auto s : items) out += str(s);
  return out;
}

inline Blob hex(std::string_view h) {
  Blob out;
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(nib(h[i]) << 4 | nib(h[i + 1]));
  return out;
}

inline const std::string kVendor = "@openssh.com";
inline std::string cert_name(std::string_view base) { return std::string(base) + "-cert-v01" + kVendor; }

// Minimal valid key bodies (everything after the algorithm name).
inline Blob rsa_body(Blob e = hex("010001"), Blob n = hex("00c0ffee")) { return str(e) + str(n); }
inline Blob ed25519_body(std::size_t len = 32) { return str(Blob(len, '\x11')); }
// The P-256 generator point, uncompressed.
inline Blob p256_point() {
  return hex("04"
             "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
             "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
}
inline Blob ecdsa_body(std::string_view curve = "nistp256", Blob point = p256_point()) {
  return str(curve) + str(point);
}

inline Blob ed25519_key() { return str("ssh-ed25519") + ed25519_body(); }

inline Blob options(std::initializer_list<std::pair<std::string_view, std::string_view>> kv) {
  Blob out;
  for (auto& [k, v] : kv) out += str(k) + (v.empty() ? str("") : str(str(v)));
  return out;
}

// A certificate, field by field; defaults give a valid Ed25519 user
// certificate signed by an Ed25519 key.
struct Cert {
  std::string name = cert_name("ssh-ed25519");
  Blob nonce = "nonce";
  Blob key = ed25519_body();
  std::uint64_t serial = 7;
  std::uint32_t type = 1;
  Blob key_id = "key-id";
  Blob principals = strs({"alice", "ANY", "bob"});
  std::uint64_t valid_after = 0;
  std::uint64_t valid_before = ~std::uint64_t{0};
  Blob critical = "";
  Blob extensions = options({{"permit-pty", ""}});
  Blob reserved = "";
  Blob signature_key = ed25519_key();
  Blob signature = str("ssh-ed25519") + str(Blob(64, '\x22'));
  Blob trailer = "";  // bytes after the signature field

  Blob fixed_fields() const {
    return u64(serial) + u32(type) + str(key_id) + str(principals) + u64(valid_after) +
           u64(valid_before) + str(critical) + str(extensions) + str(reserved) +
           str(signature_key) + str(signature) + trailer;
  }
  Blob blob() const { return str(name) + str(nonce) + key + fixed_fields(); }
};

// `levels` copies of the certificate `level`, each signed by the next and the
// last by the key blob `leaf`, built in one pass: every level is the same
// head (up to the signature key's length), the length of what it wraps, and
// the same tail (the signature field and trailer).
inline Blob chain(int levels, Cert level = {}, const Blob& leaf = ed25519_key()) {
  level.signature_key = "";
  const Blob tail = str(level.signature) + level.trailer;
  const Blob empty = level.blob();
  const Blob head = empty.substr(0, empty.size() - 4 - tail.size());

  std::vector<std::size_t> sizes{leaf.size()};  // sizes[k]: k levels deep
  for (int k = 0; k < levels; ++k) sizes.push_back(head.size() + 4 + sizes.back() + tail.size());
  Blob out;
  out.reserve(sizes.back());
  for (int k = levels; k > 0; --k)
    out += head + u32(static_cast<std::uint32_t>(sizes[static_cast<std::size_t>(k - 1)]));
  out += leaf;
  for (int k = 0; k < levels; ++k) out += tail;
  return out;
}

// The smallest certificate there is, 109 bytes: an RSA key of exponent 3
// and empty modulus, every other field empty, a signature of empty format
// and blob. Signed by a plain key of the same kind (20 bytes), 901 of them
// make 98,229 bytes, 130,972 base64 characters: the deepest chain that one
// command-line argument (131,071 bytes and its NUL) can hold.
inline Cert smallest_certificate() {
  Cert c;
  c.name = cert_name("ssh-rsa");
  c.nonce = "";
  c.key = rsa_body(hex("03"), "");
  c.key_id = "";
  c.principals = "";
  c.extensions = "";
  c.signature = strs({"", ""});
  return c;
}
inline Blob smallest_key() { return str("ssh-rsa") + rsa_body(hex("03"), ""); }
inline constexpr int kDeepestArgumentChain = 901;

inline std::string base64(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[v >> s & 63];
  }
  if (data.size() - i == 1) {
    std::uint32_t v = at(i) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (data.size() - i == 2) {
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

}  // namespace wire
