// SPDX-License-Identifier: Apache-2.0
// The log header from a broken-down time and from a moment in a zone.
#include "certificate_decoder/local_time.h"

#include <gtest/gtest.h>

#include <ctime>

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
