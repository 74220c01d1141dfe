// SPDX-License-Identifier: Apache-2.0
// Certificates of an exact decoded size, padded with principals, so that
// costs can be compared per input byte across sizes.
#pragma once

#include <cstddef>
#include <string>

#include "wire_builder.h"

namespace bench {

// A valid Ed25519 user certificate of exactly `size` bytes (at least the
// size of the certificate with one empty principal): principals of
// `name_length` bytes ("u" and a zero-padded counter) and one shorter last
// principal that fills the remainder. Changing the signature key or the
// signature for ones of the same length keeps the size.
inline wire::Cert padded_certificate(std::size_t size, int name_length = 10) {
  wire::Cert cert;
  cert.principals = wire::str("");
  const std::size_t base = cert.blob().size();  // one empty principal
  const int digits = name_length > 1 ? name_length - 1 : 1;
  int wrap = 1;
  for (int i = 0; i < digits && wrap < 100000000; ++i) wrap *= 10;  // at most 8 digits vary
  const std::size_t item = 4 + 1 + static_cast<std::size_t>(digits);
  std::string principals;
  std::size_t room = size > base ? size - base : 0;  // bytes beyond that
  int n = 0;
  while (room >= item + 4) {  // keep space for the last principal's prefix
    std::string name(item - 4, '0');
    name[0] = 'u';
    std::size_t at = name.size();
    for (int v = n++ % wrap; v != 0; v /= 10) name[--at] = static_cast<char>('0' + v % 10);
    principals += wire::str(name);
    room -= item;
  }
  principals += wire::str(std::string(room, 'x'));
  cert.principals = principals;
  return cert;
}

}  // namespace bench
