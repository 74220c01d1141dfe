// SPDX-License-Identifier: Apache-2.0
// Misuses of Result end the process with a message, as a shipped caller
// sees it: this program is built with NDEBUG and -O2, the flags of every
// release build.
#ifndef NDEBUG
#error "built with NDEBUG, as a release build of a caller is"
#endif
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sshwire/sshwire.h"

namespace {

TEST(ResultMisuseDeathTest, ValueOfAFailureEndsTheProcess) {
  auto bytes = sshwire::base64_decode("QQ");
  ASSERT_FALSE(bytes.ok());
  EXPECT_DEATH((void)bytes.value().size(),
               "^sshwire: Result::value\\(\\) called on a failure: "
               "illegal base64 data at input byte 0\n");

  const std::string blob("\0\0\0\x05ssh-x", 9);
  const auto key = sshwire::parse_public_key(sshwire::as_bytes(blob));
  ASSERT_EQ(key.code(), sshwire::ErrorCode::UnknownAlgorithm);
  EXPECT_DEATH((void)key.value().algorithm,
               "called on a failure: ssh: unknown key algorithm: ssh-x\n");

  auto moved = sshwire::decode_public_key("");
  EXPECT_DEATH((void)std::move(moved).value().kind(), "called on a failure: ssh: short read\n");
}

TEST(ResultMisuseDeathTest, AFailureNeedsACodeAndAText) {
  EXPECT_DEATH((void)sshwire::Result<int>::failure(sshwire::ErrorCode::None, "why"),
               "^sshwire: Result::failure\\(\\) needs a code other than None and a text: why\n");
  EXPECT_DEATH((void)sshwire::Result<int>::failure(sshwire::ErrorCode::ShortRead, ""),
               "Result::failure\\(\\) needs a code other than None and a text: \n");
}

TEST(ResultMisuseDeathTest, SuccessPassesTheChecks) {
  auto bytes = sshwire::base64_decode("QUJD");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes.value().size(), 3u);
  EXPECT_EQ(std::move(bytes).value().size(), 3u);
  const auto failed = sshwire::Result<int>::failure(sshwire::ErrorCode::ShortRead, "ssh: short read");
  EXPECT_EQ(failed.code(), sshwire::ErrorCode::ShortRead);
}

}  // namespace
