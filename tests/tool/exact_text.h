// SPDX-License-Identifier: Apache-2.0
// A text in a heap block of exactly its size, so that AddressSanitizer sees
// any read past its end.
#pragma once

#include <string_view>
#include <vector>

namespace tooltest {

class Exact {
 public:
  explicit Exact(std::string_view text) : bytes_(text.begin(), text.end()) {}
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }

 private:
  std::vector<char> bytes_;
};

}  // namespace tooltest
