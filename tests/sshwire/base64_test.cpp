// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>

#include "sshwire/internal.h"
#include "sshwire/sshwire.h"
#include "tests/base64_reference.h"
#include "tests/wire_builder.h"

namespace {

using sshwire::internal::Base64Path;

std::string outcome(const sshwire::Result<sshwire::ByteBuffer>& r) {
  using sshwire::ErrorCode;
  EXPECT_EQ(r.code(), r.ok() ? ErrorCode::None : ErrorCode::IllegalBase64) << r.error();
  if (!r.ok()) return "FAIL: " + r.error();
  return std::string(r.value().view().begin(), r.value().view().end());
}

// Every path this machine has must give the same outcome; the one the
// library chooses is returned.
std::string decoded(std::string_view text) {
  const std::string chosen = outcome(sshwire::base64_decode(text));
  for (Base64Path path : {Base64Path::Portable, Base64Path::Vector}) {
    if (sshwire::internal::base64_path_available(path)) {
      EXPECT_EQ(outcome(sshwire::internal::base64_decode(text, path)), chosen)
          << "path " << static_cast<int>(path) << ", text: " << text;
    }
  }
  return chosen;
}

struct Case {
  std::string text;
  std::string expect;  // decoded bytes, or "FAIL: " and the failure text
};

std::string at(int n) { return "FAIL: illegal base64 data at input byte " + std::to_string(n); }

TEST(Base64, DecodesOrFailsAtTheRightOffset) {
  const Case cases[] = {
      // Offsets: a group cut short counts back over its characters.
      {"QQ", at(0)},
      {"QUJDQ", at(4)},
      {"BASE64", at(4)},
      {"QQ\n", at(1)},
      // A lone third-place pad: end of text, or the byte after it minus one.
      {"QQ=", at(3)},
      {"QQ=\n", at(4)},
      {"QQ=A", at(2)},
      {"QQ=\nA", at(3)},
      {"QQ=#", at(2)},
      {"QQ=\r\n ", at(4)},
      // Anything but line breaks after complete padding.
      {"QQ==A", at(4)},
      {"QQ===", at(4)},
      {"QQ==\n\nQQ==", at(6)},
      {"QUJD=", at(4)},
      {"QUI==", at(4)},
      // Pads in the first two places, and bytes outside the alphabet.
      {"=QQQ", at(0)},
      {"Q=QQ", at(1)},
      {"QQ QQ", at(2)},
      {"QQ\tQ", at(2)},
      {"QUJD-_==", at(4)},
      {"QUJD\x80", at(4)},
      {std::string("QQ\0=", 4), at(2)},
      // Valid texts.
      {"", ""},
      {"\r\n\n", ""},
      {"QQ\n==", "A"},
      {"QQ=\n=", "A"},
      {"QR==", "A"},
      {"QQ==\r\n", "A"},
      {"QUI=\r\n", "AB"},
      {"QUJD", "ABC"},
      {"Q\nU\rJ\r\nD", "ABC"},
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.expect) << "text: " << c.text;
}

// The fast paths take blocks of 8 and 32 characters: a fault at any place
// of a long text, inside or at the edge of a block, must still be found
// where the plain reading finds it.
TEST(Base64, FaultsInLongTextsFailWhereThePlainReadingDoes) {
  std::string data;
  for (int i = 0; i < 120; ++i) data += static_cast<char>(i * 37 + 11);
  const std::string text = wire::base64(data);  // 160 characters, no padding
  ASSERT_EQ(decoded(text), data);
  for (const std::string fault : {" ", "=", "==", "\n", "\r\n", "\x80", "-", "A"}) {
    for (std::size_t at = 0; at <= text.size(); ++at) {
      for (const std::string& t : {text.substr(0, at) + fault + text.substr(at),
                                   text.substr(0, at) + fault}) {
        EXPECT_EQ(decoded(t), reference::base64_decode(t)) << "fault " << fault << " at " << at;
      }
    }
  }
}

TEST(Base64, LineBreaksAnywhereDecodeLikeOneLine) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7 + 3);
  for (std::size_t extra : {0u, 1u, 2u}) {
    const std::string bytes = data.substr(0, data.size() - extra);
    const std::string text = wire::base64(bytes);
    for (std::size_t width : {1u, 3u, 64u, 70u, 76u}) {
      for (const char* sep : {"\n", "\r\n"}) {
        std::string wrapped;
        for (std::size_t i = 0; i < text.size(); i += width) wrapped += text.substr(i, width) + sep;
        EXPECT_EQ(decoded(wrapped), bytes) << "width " << width;
      }
    }
  }
}

}  // namespace
