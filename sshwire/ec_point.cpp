// SPDX-License-Identifier: Apache-2.0
// Membership test for the NIST prime curves y^2 = x^3 - 3x + b over GF(p).
//
// Field elements are little-endian arrays of 64-bit limbs, multiplied in
// Montgomery form (schoolbook product, then word-by-word reduction). The
// inputs are public keys, so nothing here tries to be constant-time. Every
// constant that depends only on p is worked out at compile time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sshwire/sshwire.h"

namespace sshwire {
namespace {

using Limb = std::uint64_t;
__extension__ typedef unsigned __int128 Wide;

template <std::size_t N>
using Num = std::array<Limb, N>;

constexpr Limb lo(Wide w) { return static_cast<Limb>(w); }
constexpr Limb hi(Wide w) { return static_cast<Limb>(w >> 64); }

// Not constexpr: reaching a call to it during constant evaluation stops the
// build, so a mistyped curve constant cannot slip through.
void malformed_curve_constant() {}

// Hex digits as the curve documents print them, most significant first;
// blanks are ignored so the constants can be pasted in their usual groups.
template <std::size_t N>
consteval Num<N> from_hex(std::string_view hex) {
  Num<N> out{};
  std::size_t nibble = 0;
  for (std::size_t i = hex.size(); i-- > 0;) {
    const char ch = hex[i];
    if (ch == ' ') continue;
    Limb v = 0;
    if (ch >= '0' && ch <= '9') {
      v = static_cast<Limb>(ch - '0');
    } else if (ch >= 'A' && ch <= 'F') {
      v = static_cast<Limb>(ch - 'A' + 10);
    } else {
      malformed_curve_constant();
    }
    if (nibble / 16 >= N) malformed_curve_constant();
    out[nibble / 16] |= v << (4 * (nibble % 16));
    ++nibble;
  }
  return out;
}

template <std::size_t N>
constexpr bool less(const Num<N>& a, const Num<N>& b) {
  for (std::size_t i = N; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// a -= b; returns the borrow out of the top limb.
template <std::size_t N>
constexpr Limb sub_in_place(Num<N>& a, const Num<N>& b) {
  Limb borrow = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const Wide d = static_cast<Wide>(a[i]) - b[i] - borrow;
    a[i] = lo(d);
    borrow = hi(d) != 0 ? 1 : 0;
  }
  return borrow;
}

// a += b; returns the carry out of the top limb.
template <std::size_t N>
constexpr Limb add_in_place(Num<N>& a, const Num<N>& b) {
  Limb carry = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const Wide s = static_cast<Wide>(a[i]) + b[i] + carry;
    a[i] = lo(s);
    carry = hi(s);
  }
  return carry;
}

// Arithmetic modulo an odd p < 2^(64N); operands are always fully reduced.
template <std::size_t N>
struct Field {
  Num<N> p{};
  Limb p_inv = 0;  // -p^-1 mod 2^64
  Num<N> r2{};     // R^2 mod p, R = 2^(64N)

  constexpr explicit Field(const Num<N>& prime) : p(prime) {
    // Newton's iteration doubles the correct low bits each round; an odd
    // number is its own inverse modulo 8, so five rounds reach 96 bits.
    Limb x = p[0];
    for (int i = 0; i < 5; ++i) x *= 2 - p[0] * x;
    p_inv = 0 - x;
    r2[0] = 1;
    for (std::size_t i = 0; i < 2 * 64 * N; ++i) r2 = add(r2, r2);
  }

  constexpr Num<N> add(Num<N> a, const Num<N>& b) const {
    const Limb carry = add_in_place(a, b);
    if (carry != 0 || !less(a, p)) sub_in_place(a, p);
    return a;
  }

  constexpr Num<N> sub(Num<N> a, const Num<N>& b) const {
    if (sub_in_place(a, b) != 0) add_in_place(a, p);
    return a;
  }

  // a * b / R mod p.
  constexpr Num<N> mul(const Num<N>& a, const Num<N>& b) const {
    // One spare limb on top takes the carry of the reduction, whose sum is
    // below 2pR and so may pass R^2 when p is close to R.
    std::array<Limb, 2 * N + 1> t{};
    for (std::size_t i = 0; i < N; ++i) {
      Limb carry = 0;
      for (std::size_t j = 0; j < N; ++j) {
        const Wide s = static_cast<Wide>(a[i]) * b[j] + t[i + j] + carry;
        t[i + j] = lo(s);
        carry = hi(s);
      }
      t[i + N] = carry;
    }
    for (std::size_t i = 0; i < N; ++i) {
      const Limb m = t[i] * p_inv;
      Limb carry = 0;
      for (std::size_t j = 0; j < N; ++j) {
        const Wide s = static_cast<Wide>(m) * p[j] + t[i + j] + carry;
        t[i + j] = lo(s);
        carry = hi(s);
      }
      for (std::size_t k = i + N; carry != 0 && k < t.size(); ++k) {
        const Wide s = static_cast<Wide>(t[k]) + carry;
        t[k] = lo(s);
        carry = hi(s);
      }
    }
    Num<N> r{};
    for (std::size_t i = 0; i < N; ++i) r[i] = t[N + i];
    if (t[2 * N] != 0 || !less(r, p)) sub_in_place(r, p);
    return r;
  }

  constexpr Num<N> to_mont(const Num<N>& a) const { return mul(a, r2); }
};

template <std::size_t N>
struct CurveParams {
  Field<N> field;
  Num<N> b;      // Montgomery form
  Num<N> three;  // Montgomery form

  consteval CurveParams(std::string_view p_hex, std::string_view b_hex)
      : field(from_hex<N>(p_hex)),
        b(field.to_mont(from_hex<N>(b_hex))),
        three(field.to_mont(Num<N>{3})) {}
};

// Prime and b of each curve as SEC 2 (v2) and FIPS 186-4 (D.1.2) give them.
constexpr CurveParams<4> kP256(
    "FFFFFFFF 00000001 00000000 00000000 00000000 FFFFFFFF FFFFFFFF FFFFFFFF",
    "5AC635D8 AA3A93E7 B3EBBD55 769886BC 651D06B0 CC53B0F6 3BCE3C3E 27D2604B");

constexpr CurveParams<6> kP384(
    "FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFE"
    "FFFFFFFF 00000000 00000000 FFFFFFFF",
    "B3312FA7 E23EE7E4 988E056B E3F82D19 181D9C6E FE814112 0314088F 5013875A"
    "C656398D 8A2ED19D 2A85C8ED D3EC2AEF");

constexpr CurveParams<9> kP521(
    "01FF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF"
    "FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF"
    "FFFFFFFF",
    "0051 953EB961 8E1C9A1F 929A21A0 B68540EE A2DA725B 99B315F3 B8B48991"
    "8EF109E1 56193951 EC7E937B 1652C0BD 3BB1BF07 3573DF88 3D2C34F1 EF451FD4"
    "6B503F00");

// Unsigned big-endian bytes; the caller passes at most 8N of them.
template <std::size_t N>
Num<N> load(Bytes be) {
  Num<N> out{};
  Cursor in(be);
  std::size_t k = be.size();  // significance of the next byte read
  std::uint8_t byte = 0;
  while (in.read_u8(byte)) {
    --k;
    out[k / 8] |= static_cast<Limb>(byte) << (8 * (k % 8));
  }
  return out;
}

template <std::size_t N>
bool on_curve(const CurveParams<N>& c, Bytes x_bytes, Bytes y_bytes) {
  const Field<N>& f = c.field;
  const Num<N> x = load<N>(x_bytes);
  const Num<N> y = load<N>(y_bytes);
  // Montgomery arithmetic would quietly reduce an alias such as x + p.
  if (!less(x, f.p) || !less(y, f.p)) return false;
  const Num<N> xm = f.to_mont(x);
  const Num<N> ym = f.to_mont(y);
  const Num<N> lhs = f.mul(ym, ym);
  const Num<N> rhs = f.add(f.mul(f.sub(f.mul(xm, xm), c.three), xm), c.b);
  return lhs == rhs;
}

}  // namespace

std::size_t coordinate_size(Curve c) {
  switch (c) {
    case Curve::P256: return 32;
    case Curve::P384: return 48;
    case Curve::P521: return 66;
  }
  return 0;
}

std::string_view curve_name(Curve c) {
  switch (c) {
    case Curve::P256: return "nistp256";
    case Curve::P384: return "nistp384";
    case Curve::P521: return "nistp521";
  }
  return {};
}

bool is_valid_point(Curve c, Bytes point) {
  const std::size_t len = coordinate_size(c);
  Cursor in(point);
  std::uint8_t prefix = 0;
  Bytes x, y;
  if (!in.read_u8(prefix) || prefix != 0x04 || !in.read_bytes(len, x) || !in.read_bytes(len, y) ||
      !in.empty())
    return false;
  switch (c) {
    case Curve::P256: return on_curve(kP256, x, y);
    case Curve::P384: return on_curve(kP384, x, y);
    case Curve::P521: return on_curve(kP521, x, y);
  }
  return false;
}

}  // namespace sshwire
