// SPDX-License-Identifier: Apache-2.0
// The owning type and the states and refusals around it. Under the sanitize
// build these run with AddressSanitizer, which would report any view left
// pointing into freed bytes.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sshwire/sshwire.h"
#include "tests/wire_builder.h"

namespace {

using sshwire::DecodedKey;
using sshwire::ErrorCode;
using sshwire::KeyKind;
using sshwire::Result;

// The base64 field of a certificate line from the fixtures.
std::string base64_of(const std::string& name) {
  std::ifstream in(std::string(TEST_DATA_DIR) + "/certs/" + name + "-cert.pub", std::ios::binary);
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t start = line.find(' ') + 1;
  return line.substr(start, line.find(' ', start) - start);
}

// The helper of the common mistake, written on the owning type: the bytes
// go out with the key.
Result<DecodedKey> load(std::string_view text) {
  auto bytes = sshwire::base64_decode(text);
  if (!bytes) return Result<DecodedKey>::failure(bytes.code(), bytes.error());
  return sshwire::read_public_key(std::move(bytes).value());
}

void expect_example(const DecodedKey& decoded) {
  ASSERT_EQ(decoded.kind(), KeyKind::Certificate);
  const sshwire::SshCertificate* cert = decoded.certificate();
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(cert->KeyId, "alice@example.com");
  ASSERT_TRUE(cert->ValidPrincipals.has_value());
  EXPECT_EQ(*cert->ValidPrincipals, (std::vector<std::string_view>{"alice", "ANY", "bob"}));
  EXPECT_EQ(cert->CertType, sshwire::kUserCertificate);
  EXPECT_EQ(cert->Extensions.size(), 5u);
  EXPECT_EQ(cert->Key.algorithm, "ssh-ed25519");
  EXPECT_EQ(decoded.key().algorithm, "ssh-ed25519-cert-v01@openssh.com");
}

TEST(DecodedKey, OutlivesEveryWayOfMakingIt) {
  const std::string text = base64_of("example-ed25519-user");
  expect_example(load(text).value());
  expect_example(sshwire::decode_public_key(text).value());
  expect_example(sshwire::read_public_key(sshwire::base64_decode(text).value()).value());

  // Moved around a growing container, which moves every element it holds.
  std::vector<DecodedKey> keys;
  for (int i = 0; i < 20; ++i) keys.push_back(load(text).value());
  for (const DecodedKey& k : keys) expect_example(k);
  const auto blob = keys[0].bytes();
  const auto again = sshwire::parse_public_key(blob);
  EXPECT_EQ(again.value().certificate()->KeyId, "alice@example.com");
}

TEST(DecodedKey, RefusesAsItsStagesDo) {
  const auto bad_text = sshwire::decode_public_key("AAAA A");
  EXPECT_EQ(bad_text.code(), ErrorCode::IllegalBase64);
  EXPECT_EQ(bad_text.error(), "illegal base64 data at input byte 4");

  const auto bad_blob = sshwire::decode_public_key(wire::base64(wire::str("ssh-x")));
  EXPECT_EQ(bad_blob.code(), ErrorCode::UnknownAlgorithm);
  EXPECT_EQ(bad_blob.error(), "ssh: unknown key algorithm: ssh-x");

  const auto plain = sshwire::decode_public_key(wire::base64(wire::ed25519_key()));
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain.value().kind(), KeyKind::Ed25519);
  EXPECT_EQ(plain.value().certificate(), nullptr);
}

// No key is a state of its own: never Rsa (the first kind) nor a
// certificate without one.
TEST(DecodedKey, EmptyAndMovedFromHoldNoKey) {
  EXPECT_EQ(sshwire::SshPublicKey().kind(), KeyKind::None);
  const DecodedKey none;
  EXPECT_EQ(none.kind(), KeyKind::None);
  EXPECT_EQ(none.certificate(), nullptr);
  EXPECT_TRUE(none.bytes().empty());

  DecodedKey from = sshwire::decode_public_key(base64_of("example-ed25519-user")).value();
  DecodedKey to = std::move(from);
  expect_example(to);
  EXPECT_EQ(from.kind(), KeyKind::None);  // NOLINT(bugprone-use-after-move): the state checked
  EXPECT_EQ(from.certificate(), nullptr);
  EXPECT_TRUE(from.key().algorithm.empty());

  // A certificate key moved out of, and one moved over, whose chain is
  // freed.
  const wire::Blob chain = wire::chain(3);
  auto parsed = sshwire::parse_public_key(sshwire::as_bytes(chain));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  sshwire::SshPublicKey first = std::move(parsed).value();
  ASSERT_EQ(first.kind(), KeyKind::Certificate);
  sshwire::SshPublicKey second = std::move(first);
  EXPECT_EQ(first.kind(), KeyKind::None);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(first.certificate(), nullptr);
  ASSERT_NE(second.certificate(), nullptr);
  sshwire::SshPublicKey third = sshwire::parse_public_key(sshwire::as_bytes(chain)).value();
  third = std::move(second);
  EXPECT_EQ(second.kind(), KeyKind::None);  // NOLINT(bugprone-use-after-move)
  ASSERT_NE(third.certificate(), nullptr);
  EXPECT_NE(third.certificate()->SignatureKey.certificate(), nullptr);
}

TEST(Cursor, ReadAllStringsNeedsRoomForEvery) {
  const wire::Blob three = wire::str("a") + wire::str("bb") + wire::str("ccc");
  std::array<std::string_view, 3> out{"x", "x", "x"};
  for (std::size_t room : {0u, 1u, 2u}) {
    sshwire::Cursor c(sshwire::as_bytes(three));
    EXPECT_FALSE(c.read_all_strings([&](std::size_t n) {
      EXPECT_EQ(n, 3u);
      return std::span<std::string_view>(out).first(room);
    })) << room;
    EXPECT_EQ(c.remaining(), three.size()) << room;
    EXPECT_EQ(out[0], "x") << room;
  }
  sshwire::Cursor c(sshwire::as_bytes(three));
  EXPECT_TRUE(c.read_all_strings([&](std::size_t) { return std::span<std::string_view>(out); }));
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(out, (std::array<std::string_view, 3>{"a", "bb", "ccc"}));
}

}  // namespace
