// SPDX-License-Identifier: Apache-2.0
// The log header from a broken-down time and from a moment in a zone, and
// the check a zone file passes before the C library reads it.
#include "certificate_decoder/local_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/tool/zone_guard.h"

namespace {

using namespace certificate_decoder;
using namespace tooltest;

TEST(LogHeader, FiveSecondsPastMidnightOnFirstMarch2025) {
  std::tm local{};
  local.tm_year = 125;
  local.tm_mon = 2;
  local.tm_mday = 1;
  local.tm_sec = 5;
  EXPECT_EQ(log_header(local), "2025/03/01 00:00:05 ");

  {
    ZoneGuard utc("UTC0");
    EXPECT_EQ(log_header_at(k20250301T000005Z), "2025/03/01 00:00:05 ");
  }
  {
    // Five hours east of UTC: the same header five hours earlier.
    ZoneGuard east("XYZ-5");
    EXPECT_EQ(log_header_at(k20250301T000005Z - 5 * 3600), "2025/03/01 00:00:05 ");
  }
  local = {};
  local.tm_year = 10000 - 1900;
  local.tm_mon = 11;
  local.tm_mday = 31;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 60;
  EXPECT_EQ(log_header(local), "10000/12/31 23:59:60 ");
}

}  // namespace

namespace {

std::string read_bytes(const std::filesystem::path& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A version 1 zone file with the given counts and the data they claim.
std::string zone_v1(std::uint32_t ut, std::uint32_t std, std::uint32_t leap, std::uint32_t time,
                    std::uint32_t type, std::uint32_t chars, std::size_t dataShort = 0) {
  std::string z = "TZif" + std::string(16, '\0') + be32(ut) + be32(std) + be32(leap) + be32(time) +
                  be32(type) + be32(chars);
  const std::size_t data = time * 5 + type * 6 + chars + leap * 8 + std + ut;
  return z + std::string(data - dataShort, '\0');
}

TEST(ZoneFile, EveryInstalledZoneIsWellFormed) {
  const std::filesystem::path folder = "/usr/share/zoneinfo";
  if (!std::filesystem::exists(folder / "Asia/Tokyo")) GTEST_SKIP() << "needs the tzdata package";
  int zones = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const std::string bytes = read_bytes(entry.path());
    if (bytes.compare(0, 4, "TZif") != 0) continue;
    ++zones;
    EXPECT_TRUE(well_formed_zone(bytes)) << entry.path();
  }
  EXPECT_GT(zones, 300);
}

TEST(ZoneFile, RefusesWhatClaimsMoreThanItHolds) {
  EXPECT_TRUE(well_formed_zone(zone_v1(0, 0, 0, 0, 1, 4)));
  EXPECT_TRUE(well_formed_zone(zone_v1(1, 1, 0, 3, 1, 4)));
  EXPECT_TRUE(well_formed_zone(zone_v1(0, 0, 0, 0, 1, 4) + "footer bytes are not looked at"));
  EXPECT_FALSE(well_formed_zone(""));
  EXPECT_FALSE(well_formed_zone(std::string(43, '\0')));
  EXPECT_FALSE(well_formed_zone("TZiX" + zone_v1(0, 0, 0, 0, 1, 4).substr(4)));
  EXPECT_FALSE(well_formed_zone(zone_v1(0, 0, 0, 0, 1, 4, 1)));          // a byte short
  EXPECT_FALSE(well_formed_zone(zone_v1(0, 0, 0, 0, 0, 4)));             // no type
  EXPECT_FALSE(well_formed_zone(zone_v1(0, 2, 0, 0, 1, 4)));             // more std flags than types
  EXPECT_FALSE(well_formed_zone(zone_v1(2, 0, 0, 0, 1, 4)));             // more UT flags than types
  // 10^8 transitions claimed in a file of 54 bytes, and counts whose data
  // would overflow 32 bits.
  const std::string claims = zone_v1(0, 0, 0, 0, 1, 4).replace(32, 4, be32(100'000'000));
  EXPECT_FALSE(well_formed_zone(claims));
  const std::string overflow = zone_v1(0, 0, 0, 0, 1, 4).replace(28, 4, be32(0xffffffff)).replace(32, 4, be32(0xffffffff));
  EXPECT_FALSE(well_formed_zone(overflow));

  // From version 2 on, the 64-bit block after the first must be whole too.
  if (!std::filesystem::exists("/usr/share/zoneinfo/Asia/Tokyo")) GTEST_SKIP() << "needs the tzdata package";
  const std::string tokyo = read_bytes("/usr/share/zoneinfo/Asia/Tokyo");
  ASSERT_NE(tokyo[4], '\0');
  EXPECT_TRUE(well_formed_zone(tokyo));
  const std::size_t footer = tokyo.rfind('\n', tokyo.size() - 2);
  ASSERT_NE(footer, std::string::npos);
  EXPECT_TRUE(well_formed_zone(tokyo.substr(0, footer)));
  EXPECT_FALSE(well_formed_zone(tokyo.substr(0, footer - 1)));
  std::string v2Only = tokyo;
  v2Only[4] = '2';
  EXPECT_FALSE(well_formed_zone(v2Only.substr(0, tokyo.find("TZif", 4))));
}

}  // namespace
