// SPDX-License-Identifier: Apache-2.0
// value() on a failure, as a debug build of a caller sees it. Built as its
// own program: every other test is compiled with NDEBUG, and one inline
// value() of each kind is all a program keeps.
#undef NDEBUG
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sshwire/sshwire.h"

namespace {

TEST(ValueOnFailureDeathTest, AbortsWithTheFailureText) {
  auto bytes = sshwire::base64_decode("QQ");
  ASSERT_FALSE(bytes.ok());
  EXPECT_DEATH((void)bytes.value().size(),
               "sshwire: Result::value\\(\\) called on a failure: "
               "illegal base64 data at input byte 0\n");

  const std::string blob("\0\0\0\x05ssh-x", 9);
  const auto key = sshwire::parse_public_key(sshwire::as_bytes(blob));
  ASSERT_EQ(key.code(), sshwire::ErrorCode::UnknownAlgorithm);
  EXPECT_DEATH((void)key.value().algorithm,
               "called on a failure: ssh: unknown key algorithm: ssh-x\n");

  auto moved = sshwire::parse_public_key(sshwire::Bytes{});
  EXPECT_DEATH((void)std::move(moved).value(), "called on a failure: ssh: short read\n");
}

TEST(ValueOnFailureDeathTest, SuccessPassesTheCheck) {
  auto bytes = sshwire::base64_decode("QUJD");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes.value().size(), 3u);
  EXPECT_EQ(std::move(bytes).value().size(), 3u);
}

}  // namespace
