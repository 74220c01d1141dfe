// SPDX-License-Identifier: Apache-2.0
// The certificates bench/run.sh measures the tool and the floor on, by name.
// Most come in pairs that differ in one thing only (the length of the
// nonce, the number of principals, the length of the key id) so that the
// difference of two whole-process counts is the cost of that one stage;
// where the pair must not differ in size, the nonce makes up the
// difference. None is signed for real: neither program checks signatures.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "padded_cert.h"
#include "wire_builder.h"

namespace bench {

// Decoded size of the largest certificate whose base64 text fits in one
// command-line argument (128 KiB with its terminator).
inline constexpr std::size_t kLargestDecoded = 131071 / 4 * 3;

// Principals in the pairs that count a cost per principal.
inline constexpr int kManyPrincipals = 9000;
inline constexpr int kFewPrincipals = 1000;
inline constexpr int kEqualPrincipals = 2500;

// `count` principals of `length` bytes each, "u" and a zero-padded counter
// (at least one digit).
inline wire::Blob numbered_principals(int count, std::size_t length) {
  wire::Blob field;
  for (int i = 0; i < count; ++i) {
    std::string name(length, '0');
    name[0] = 'u';
    std::size_t at = name.size();
    for (int v = i; v != 0 && at > 1; v /= 10) name[--at] = static_cast<char>('0' + v % 10);
    field += wire::str(name);
  }
  return field;
}

// One principal of `length` bytes: "role" and the length in digits, cut or
// padded with "-".
inline std::string equal_principal(std::size_t length) {
  std::string name = "role" + std::to_string(length);
  name.resize(length, '-');
  return name;
}

inline wire::Blob equal_principals(int count, std::size_t length) {
  wire::Blob field;
  const wire::Blob one = wire::str(equal_principal(length));
  for (int i = 0; i < count; ++i) field += one;
  return field;
}

// Printable ASCII of any length, not one byte repeated.
inline std::string text_of(std::size_t length) {
  static constexpr std::string_view kWords = "alice@example.org deploy ops-team 2024 ";
  std::string text;
  while (text.size() < length) text += kWords;
  text.resize(length);
  return text;
}

// Pads the nonce so that the certificate is `size` bytes decoded.
inline wire::Cert padded_to(wire::Cert cert, std::size_t size) {
  const std::size_t now = cert.blob().size();
  if (size > now) cert.nonce += std::string(size - now, 'n');
  return cert;
}

// The certificate of a shape, or nothing for an unknown name. Names of the
// form same-N are kEqualPrincipals equal principals of N bytes.
inline std::optional<wire::Cert> shape(std::string_view name) {
  wire::Cert cert;
  cert.key_id = "alice@example.org";
  if (name == "large") return padded_certificate(kLargestDecoded, 6);
  if (name == "one-principal") {
    cert.principals = wire::str("");
    const std::size_t room = kLargestDecoded - cert.blob().size();
    cert.principals = wire::str(text_of(room));
    return cert;
  }
  // Base64: the same certificate with 120,000 characters more of nonce.
  if (name == "nonce-short") return cert;
  if (name == "nonce-long") {
    cert.nonce += std::string(90000, 'n');
    return cert;
  }
  // Reading: many principals or few, at one size.
  if (name == "principals-many" || name == "principals-few") {
    cert.principals = numbered_principals(kManyPrincipals, 6);
    const std::size_t size = cert.blob().size();
    if (name == "principals-few") cert.principals = numbered_principals(kFewPrincipals, 6);
    return padded_to(cert, size);
  }
  // Quoting: a long key id or a short one, at one size.
  if (name == "keyid-long" || name == "keyid-short") {
    cert.key_id = text_of(90000);
    const std::size_t size = cert.blob().size();
    if (name == "keyid-short") cert.key_id = text_of(6);
    return padded_to(cert, size);
  }
  if (name.starts_with("same-")) {
    const std::size_t length = std::stoul(std::string(name.substr(5)));
    cert.principals = equal_principals(kEqualPrincipals, length);
    return cert;
  }
  return std::nullopt;
}

}  // namespace bench
