// SPDX-License-Identifier: Apache-2.0
// A time zone for the test's own process, for tests of local time.
#pragma once

#include <stdlib.h>

#include <ctime>
#include <string>

namespace tooltest {

// Sets TZ for the test's own process and puts it back afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = getenv("TZ")) saved_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// 2025/03/01 00:00:05 UTC.
inline constexpr std::time_t k20250301T000005Z = 1740787205;

}  // namespace tooltest
