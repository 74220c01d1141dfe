// SPDX-License-Identifier: Apache-2.0
// Texts of constant tables, held in their rows.
#pragma once

#include <cstddef>
#include <string_view>

namespace certificate_decoder {

// A text held in its table row rather than pointed to: a table of them is
// constant bytes, with no pointer in it for the loader to fix up when a
// position-independent program starts.
template <std::size_t Room>
struct RowText {
  char bytes[Room];
  std::size_t size;
  template <std::size_t N>
  consteval RowText(const char (&text)[N]) : bytes{}, size(N - 1) {
    static_assert(N - 1 <= Room, "a text longer than its row holds");
    for (std::size_t i = 0; i + 1 < N; ++i) bytes[i] = text[i];
  }
  constexpr std::string_view view() const { return {bytes, size}; }
};

}  // namespace certificate_decoder
