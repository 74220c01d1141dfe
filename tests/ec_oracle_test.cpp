// SPDX-License-Identifier: Apache-2.0
// is_valid_point against libcrypto as an independent judge: random points
// of each curve and mutations of them must get the same verdict from both.
// libcrypto also takes the compressed and hybrid forms, which we refuse, so
// for any encoding other than the uncompressed one the expected verdict is
// a refusal.
//
// The random generator's seed is printed; EC_ORACLE_SEED=<n> repeats a run.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sshwire/sshwire.h"

namespace {

using sshwire::Curve;
using Buf = std::vector<std::uint8_t>;

constexpr int kPointsPerCurve = 10000;

struct Free {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
  void operator()(BIGNUM* b) const { BN_free(b); }
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
template <class T>
using Own = std::unique_ptr<T, Free>;

struct CurveCase {
  Curve curve;
  int nid;
  const char* name;
  // Generator coordinates as SEC 2 prints them.
  const char* gx;
  const char* gy;
};

const CurveCase kCurves[] = {
    {Curve::P256, NID_X9_62_prime256v1, "nistp256",
     "6B17D1F2 E12C4247 F8BCE6E5 63A440F2 77037D81 2DEB33A0 F4A13945 D898C296",
     "4FE342E2 FE1A7F9B 8EE7EB4A 7C0F9E16 2BCE3357 6B315ECE CBB64068 37BF51F5"},
    {Curve::P384, NID_secp384r1, "nistp384",
     "AA87CA22 BE8B0537 8EB1C71E F320AD74 6E1D3B62 8BA79B98 59F741E0 82542A38"
     "5502F25D BF55296C 3A545E38 72760AB7",
     "3617DE4A 96262C6F 5D9E98BF 9292DC29 F8F41DBD 289A147C E9DA3113 B5F0B8C0"
     "0A60B1CE 1D7E819D 7A431D7C 90EA0E5F"},
    {Curve::P521, NID_secp521r1, "nistp521",
     "00C6 858E06B7 0404E9CD 9E3ECB66 2395B442 9C648139 053FB521 F828AF60"
     "6B4D3DBA A14B5E77 EFE75928 FE1DC127 A2FFA8DE 3348B3C1 856A429B F97E7E31"
     "C2E5BD66",
     "0118 39296A78 9A3BC004 5C8A5FB4 2C7D1BD9 98F54449 579B4468 17AFBD17"
     "273E662C 97EE7299 5EF42640 C550B901 3FAD0761 353C7086 A272C240 88BE9476"
     "9FD16650"},
};

std::uint64_t base_seed() {
  static const std::uint64_t seed = []() -> std::uint64_t {
    if (const char* env = std::getenv("EC_ORACLE_SEED")) return std::strtoull(env, nullptr, 0);
    std::random_device rd;
    return static_cast<std::uint64_t>(rd()) << 32 | rd();
  }();
  return seed;
}

Buf from_hex(std::string_view hex) {
  Buf out;
  int half = -1;
  for (char ch : hex) {
    if (ch == ' ') continue;
    const int v = ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
    if (half < 0) {
      half = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(half << 4 | v));
      half = -1;
    }
  }
  return out;
}

std::string to_hex(const Buf& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

Buf cat(std::initializer_list<Buf> parts) {
  Buf out;
  for (const Buf& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Oracle {
 public:
  explicit Oracle(int nid)
      : group_(EC_GROUP_new_by_curve_name(nid)), ctx_(BN_CTX_new()), scratch_(EC_POINT_new(group_.get())) {
    p_.reset(BN_new());
    EC_GROUP_get_curve(group_.get(), p_.get(), nullptr, nullptr, ctx_.get());
    len_ = static_cast<std::size_t>(BN_num_bytes(p_.get()));
  }

  EC_GROUP* group() const { return group_.get(); }
  BN_CTX* ctx() const { return ctx_.get(); }
  const BIGNUM* p() const { return p_.get(); }
  std::size_t len() const { return len_; }

  bool accepts(const Buf& enc) const {
    bool ok = EC_POINT_oct2point(group(), scratch_.get(), enc.data(), enc.size(), ctx()) == 1 &&
              EC_POINT_is_on_curve(group(), scratch_.get(), ctx()) == 1;
    ERR_clear_error();
    return ok;
  }

  Buf encode(const EC_POINT* pt, point_conversion_form_t form) const {
    Buf out(1 + 2 * len_);
    out.resize(EC_POINT_point2oct(group(), pt, form, out.data(), out.size(), ctx()));
    return out;
  }

  // v as exactly len() big-endian bytes; empty when it does not fit.
  Buf fixed(const BIGNUM* v) const {
    Buf out(len_);
    if (BN_bn2binpad(v, out.data(), static_cast<int>(len_)) < 0) out.clear();
    return out;
  }

  // The L-byte number held in b, plus p.
  Buf plus_p(const std::uint8_t* b) const {
    Own<BIGNUM> v(BN_bin2bn(b, static_cast<int>(len_), nullptr));
    BN_add(v.get(), v.get(), p());
    return fixed(v.get());
  }

 private:
  Own<EC_GROUP> group_;
  Own<BN_CTX> ctx_;
  Own<EC_POINT> scratch_;
  Own<BIGNUM> p_;
  std::size_t len_ = 0;
};

// Our verdict against the expected one, reporting the first few mismatches
// in full and counting the rest.
class Judge {
 public:
  Judge(const Oracle& o, Curve c) : oracle_(o), curve_(c) {}
  ~Judge() { EXPECT_EQ(mismatches_, 0) << "mismatches in " << checks_ << " checks"; }

  void check(const Buf& enc, const char* what) {
    ++checks_;
    const bool ours = sshwire::is_valid_point(curve_, enc);
    const bool uncompressed = enc.size() == 1 + 2 * oracle_.len() && enc[0] == 0x04;
    const bool want = uncompressed && oracle_.accepts(enc);
    if (ours != want && ++mismatches_ <= 10) {
      ADD_FAILURE() << what << ": is_valid_point says " << ours << ", expected " << want << " for "
                    << to_hex(enc);
    }
  }

 private:
  const Oracle& oracle_;
  Curve curve_;
  int checks_ = 0;
  int mismatches_ = 0;
};

void PrintTo(const CurveCase& c, std::ostream* os) { *os << c.name; }

using EcOracle = ::testing::TestWithParam<CurveCase>;

TEST_P(EcOracle, KnownPoints) {
  const CurveCase& cc = GetParam();
  const Oracle o(cc.nid);
  const std::size_t L = o.len();
  Judge judge(o, cc.curve);

  EXPECT_EQ(sshwire::coordinate_size(cc.curve), L);
  EXPECT_EQ(sshwire::curve_name(cc.curve), cc.name);

  const Buf gx = from_hex(cc.gx), gy = from_hex(cc.gy);
  const Buf g = cat({{0x04}, gx, gy});
  ASSERT_EQ(g, o.encode(EC_GROUP_get0_generator(o.group()), POINT_CONVERSION_UNCOMPRESSED))
      << "the generator written here is not libcrypto's";
  EXPECT_TRUE(sshwire::is_valid_point(cc.curve, g));

  // libcrypto takes these two; we refuse them on purpose.
  const auto parity = static_cast<std::uint8_t>(gy.back() & 1);
  const Buf compressed = cat({{static_cast<std::uint8_t>(0x02 | parity)}, gx});
  const Buf hybrid = cat({{static_cast<std::uint8_t>(0x06 | parity)}, gx, gy});
  EXPECT_TRUE(o.accepts(compressed));
  EXPECT_TRUE(o.accepts(hybrid));

  const Buf zero(L, 0x00), ones(L, 0xFF);
  struct Row {
    const char* what;
    Buf enc;
  };
  const Row rows[] = {
      {"(0, 0)", cat({{0x04}, zero, zero})},
      {"all-0xFF coordinates", cat({{0x04}, ones, ones})},
      {"generator with all-0xFF Y", cat({{0x04}, gx, ones})},
      {"empty", {}},
      {"infinity", {0x00}},
      {"zeros of full length", Buf(1 + 2 * L, 0x00)},
      {"prefix only", {0x04}},
      {"generator compressed", compressed},
      {"generator hybrid", hybrid},
      {"generator with prefix 0x02", cat({{0x02}, gx, gy})},
      {"generator with prefix 0x03", cat({{0x03}, gx, gy})},
  };
  for (const Row& r : rows) {
    judge.check(r.enc, r.what);
    EXPECT_FALSE(sshwire::is_valid_point(cc.curve, r.enc)) << r.what;
  }
}

// Montgomery or any other reducing arithmetic sees x + p as x; only the
// range test stands between such an alias and acceptance. With a small x
// the alias fits in L bytes on every curve.
TEST_P(EcOracle, CoordinateAboveThePrimeIsRefused) {
  const CurveCase& cc = GetParam();
  const Oracle o(cc.nid);
  Judge judge(o, cc.curve);

  Own<EC_POINT> pt(EC_POINT_new(o.group()));
  Own<BIGNUM> x(BN_new());
  BN_zero(x.get());
  while (EC_POINT_set_compressed_coordinates(o.group(), pt.get(), x.get(), 0, o.ctx()) != 1) {
    ERR_clear_error();
    BN_add_word(x.get(), 1);
  }
  const Buf enc = o.encode(pt.get(), POINT_CONVERSION_UNCOMPRESSED);
  judge.check(enc, "point with the smallest x");
  EXPECT_TRUE(sshwire::is_valid_point(cc.curve, enc));

  Buf alias = enc;
  const Buf x_plus_p = o.plus_p(&enc[1]);
  ASSERT_FALSE(x_plus_p.empty());
  std::copy(x_plus_p.begin(), x_plus_p.end(), alias.begin() + 1);
  judge.check(alias, "x + p");
  EXPECT_FALSE(sshwire::is_valid_point(cc.curve, alias));
}

TEST_P(EcOracle, RandomPointsAndMutations) {
  const CurveCase& cc = GetParam();
  const Oracle o(cc.nid);
  const std::size_t L = o.len();
  Judge judge(o, cc.curve);

  std::printf("EC_ORACLE_SEED=%llu\n", static_cast<unsigned long long>(base_seed()));
  SCOPED_TRACE("EC_ORACLE_SEED=" + std::to_string(base_seed()));
  std::mt19937_64 rng(base_seed() + static_cast<std::uint64_t>(cc.nid));

  Own<BIGNUM> p1(BN_dup(o.p()));
  BN_add_word(p1.get(), 1);
  const Buf replacements[] = {o.fixed(o.p()), o.fixed(p1.get()), Buf(L, 0xFF)};
  for (const Buf& r : replacements) ASSERT_EQ(r.size(), L);

  // A random start, then successive points by adding the generator: far
  // cheaper than a scalar multiplication each.
  Buf scalar(L);
  for (auto& b : scalar) b = static_cast<std::uint8_t>(rng());
  Own<BIGNUM> k(BN_bin2bn(scalar.data(), static_cast<int>(L), nullptr));
  const EC_POINT* g = EC_GROUP_get0_generator(o.group());
  Own<EC_POINT> pt(EC_POINT_new(o.group()));
  ASSERT_EQ(EC_POINT_mul(o.group(), pt.get(), k.get(), nullptr, nullptr, o.ctx()), 1);

  int accepted = 0;
  for (int i = 0; i < kPointsPerCurve; ++i) {
    const Buf enc = o.encode(pt.get(), POINT_CONVERSION_UNCOMPRESSED);
    ASSERT_EQ(enc.size(), 1 + 2 * L);
    judge.check(enc, "valid point");
    accepted += sshwire::is_valid_point(cc.curve, enc) ? 1 : 0;

    Buf m = enc;
    const std::size_t bit = rng() % (8 * enc.size());
    m[bit / 8] = static_cast<std::uint8_t>(m[bit / 8] ^ (1u << (bit % 8)));
    judge.check(m, "one bit flipped");

    for (std::size_t at : {std::size_t{1}, 1 + L}) {
      for (const Buf& r : replacements) {
        m = enc;
        std::copy(r.begin(), r.end(), m.begin() + static_cast<std::ptrdiff_t>(at));
        judge.check(m, at == 1 ? "X replaced" : "Y replaced");
      }
      // Congruent to a valid coordinate, so the equation alone would pass it.
      const Buf alias = o.plus_p(&enc[at]);
      if (!alias.empty()) {
        m = enc;
        std::copy(alias.begin(), alias.end(), m.begin() + static_cast<std::ptrdiff_t>(at));
        judge.check(m, at == 1 ? "X + p" : "Y + p");
      }
    }

    // Both forms carry the parity of y in the prefix. Built here from the
    // uncompressed bytes: libcrypto would spend an inversion on each.
    const auto parity = static_cast<std::uint8_t>(enc.back() & 1);
    m.assign(enc.begin(), enc.begin() + static_cast<std::ptrdiff_t>(1 + L));
    m[0] = static_cast<std::uint8_t>(0x02 | parity);
    judge.check(m, "compressed");
    m = enc;
    m[0] = static_cast<std::uint8_t>(0x06 | parity);
    judge.check(m, "hybrid");

    m.assign(enc.begin(), enc.end() - 1);
    judge.check(m, "one byte short");
    m = enc;
    m.push_back(static_cast<std::uint8_t>(rng()));
    judge.check(m, "one byte long");

    m = enc;
    m[0] = static_cast<std::uint8_t>(0x04 ^ (1 + rng() % 255));
    judge.check(m, "prefix changed");

    ASSERT_EQ(EC_POINT_add(o.group(), pt.get(), pt.get(), g, o.ctx()), 1);
  }
  EXPECT_EQ(accepted, kPointsPerCurve);
}

INSTANTIATE_TEST_SUITE_P(Curves, EcOracle, ::testing::ValuesIn(kCurves),
                         [](const ::testing::TestParamInfo<CurveCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
