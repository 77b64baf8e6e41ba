// Key wraps: RFC 3394 section 4 and CAVP KW_AE/KW_AD (FAIL entries
// included) for the AES wrap; Bouncy Castle's DSTU7624WrapEngine for the
// DSTU KW at every Kalyna size; the padded KW's layout and checks; the npm
// package gost89 for the two-pass GOST wrap; the two-pass Kalyna wrap's
// structure and integrity check; argument and block-size refusals; and
// that no failed unwrap releases key bytes.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "block_test_util.h"
#include "crypto/sym/aes.h"
#include "crypto/sym/gost89.h"
#include "crypto/sym/kalyna.h"
#include "crypto/sym/kalyna_modes.h"
#include "crypto/sym/keywrap.h"
#include "crypto/sym/stream_modes.h"
#include "vectors/aes_kw_vectors.h"
#include "vectors/gost_wrap_vectors.h"
#include "vectors/kalyna_bc_vectors.h"

using blocktest::bytes;
using blocktest::pattern;
using blocktest::unhex;

namespace {

aes_ctx_t aes_key(const bytes &k) {
  aes_ctx_t c;
  EXPECT_EQ(CRYPTO_OK, aes_set_key(&c, k.data(), k.size() * 8));
  return c;
}

kalyna_ctx_t kalyna_key(unsigned block, const bytes &k) {
  kalyna_ctx_t c;
  EXPECT_EQ(CRYPTO_OK, kalyna_set_key(&c, block, k.data(), k.size(), nullptr, nullptr, nullptr, nullptr));
  return c;
}

bool all_equal(const uint8_t *p, size_t n, uint8_t v) {
  for (size_t i = 0; i < n; i++)
    if (p[i] != v) return false;
  return true;
}

TEST(KeywrapAes, Rfc3394Examples) {
  for (const aes_kw_rfc &v : kAesKwRfc3394) {
    aes_ctx_t k = aes_key(unhex(v.kek));
    const bytes key = unhex(v.key), want = unhex(v.wrapped);
    bytes out(want.size());
    uint64_t n = out.size();
    ASSERT_EQ(CRYPTO_OK, keywrap_aes_wrap(nullptr, &k, key.data(), key.size(), out.data(), &n));
    EXPECT_EQ(want, out);
    EXPECT_EQ(want.size(), n);
    bytes back(key.size());
    n = back.size();
    ASSERT_EQ(CRYPTO_OK, keywrap_aes_unwrap(nullptr, &k, want.data(), want.size(), back.data(), &n));
    EXPECT_EQ(key, back);
  }
}

TEST(KeywrapAes, CavpWrapAndUnwrapWithFailEntries) {
  int fails = 0;
  for (const aes_kw_cavp &v : kAesKwCavp) {
    aes_ctx_t k = aes_key(unhex(v.kek));
    const bytes pt = unhex(v.pt), ct = unhex(v.ct);
    SCOPED_TRACE(std::string(v.kek) + " " + v.ct);
    if (v.encrypt) {
      bytes out(ct.size());
      uint64_t n = out.size();
      ASSERT_EQ(CRYPTO_OK, keywrap_aes_wrap(nullptr, &k, pt.data(), pt.size(), out.data(), &n));
      EXPECT_EQ(ct, out);
      continue;
    }
    bytes out(ct.size(), 0xEE);
    uint64_t n = out.size();
    const crypto_status_t st = keywrap_aes_unwrap(nullptr, &k, ct.data(), ct.size(), out.data(), &n);
    if (v.fail == 0) {
      ASSERT_EQ(CRYPTO_OK, st);
      EXPECT_EQ(pt.size(), n);
      EXPECT_EQ(pt, bytes(out.begin(), out.begin() + n));
    } else {
      EXPECT_EQ(v.fail == 1 ? CRYPTO_ERR_UNWRAP : CRYPTO_ERR_BAD_ARG, st);
      EXPECT_TRUE(all_equal(out.data(), out.size(), 0xEE));  // nothing released
      fails += v.fail == 1;
    }
  }
  EXPECT_GT(fails, 0);
}

TEST(KeywrapAes, Refusals) {
  aes_ctx_t k = aes_key(pattern(16));
  const bytes in = pattern(264);
  uint8_t out[272];
  uint64_t n = sizeof out;
  for (uint64_t bad : {0ull, 8ull, 15ull, 17ull, 264ull})
    EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_aes_wrap(nullptr, &k, in.data(), bad, out, &n)) << bad;
  for (uint64_t bad : {0ull, 16ull, 23ull, 25ull, 272ull})
    EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_aes_unwrap(nullptr, &k, in.data(), bad, out, &n)) << bad;
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_aes_wrap(nullptr, nullptr, in.data(), 16, out, &n));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_aes_wrap(nullptr, &k, nullptr, 16, out, &n));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_aes_wrap(nullptr, &k, in.data(), 16, nullptr, &n));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_aes_wrap(nullptr, &k, in.data(), 16, out, nullptr));
  // A Kalyna context (block 32) is not an AES key.
  kalyna_ctx_t kk = kalyna_key(32, pattern(32));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_aes_wrap(kalyna_encrypt_block, &kk, in.data(), 16, out, &n));
  // Too small an output: needed length reported, nothing written.
  memset(out, 0xEE, sizeof out);
  n = 23;
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_aes_wrap(nullptr, &k, in.data(), 16, out, &n));
  EXPECT_EQ(24u, n);
  EXPECT_TRUE(all_equal(out, sizeof out, 0xEE));
  // One changed bit anywhere fails the check.
  uint8_t w[24], back[16];
  n = 24;
  ASSERT_EQ(CRYPTO_OK, keywrap_aes_wrap(nullptr, &k, in.data(), 16, w, &n));
  for (int i = 0; i < 24; i++) {
    w[i] ^= 0x10;
    memset(back, 0xEE, 16);
    n = 16;
    EXPECT_EQ(CRYPTO_ERR_UNWRAP, keywrap_aes_unwrap(nullptr, &k, w, 24, back, &n)) << i;
    EXPECT_TRUE(all_equal(back, 16, 0xEE));
    w[i] ^= 0x10;
  }
  // A failing block function has its code returned.
  blocktest::toy_key toy = blocktest::make_toy(16, 3);
  n = sizeof out;
  EXPECT_EQ(CRYPTO_ERR_CALLBACK, keywrap_aes_wrap(blocktest::toy_encrypt, &toy, in.data(), 16, out, &n));
}

TEST(KeywrapDstu, BouncyCastleEveryBlockSize) {
  for (const dstu_kw_vector &v : kDstuKw) {
    const bytes key = unhex(v.key), msg = unhex(v.msg), want = unhex(v.wrapped);
    SCOPED_TRACE(std::to_string(v.block) + "/" + std::to_string(key.size()) + " msg " +
                 std::to_string(msg.size()));
    kalyna_ctx_t k = kalyna_key(v.block, key);
    bytes out(want.size());
    uint64_t n = out.size();
    ASSERT_EQ(CRYPTO_OK, keywrap_dstu7624_wrap(nullptr, &k, msg.data(), msg.size(), out.data(), &n));
    EXPECT_EQ(want, out);
    bytes back(msg.size());
    n = back.size();
    ASSERT_EQ(CRYPTO_OK, keywrap_dstu7624_unwrap(nullptr, &k, want.data(), want.size(), back.data(), &n));
    EXPECT_EQ(msg, back);
    // Every single-byte change is caught, and nothing is released.
    bytes bad = want;
    for (size_t i = 0; i < bad.size(); i += 7) {
      bad[i] ^= 1;
      bytes o(msg.size(), 0xEE);
      n = o.size();
      EXPECT_EQ(CRYPTO_ERR_UNWRAP, keywrap_dstu7624_unwrap(nullptr, &k, bad.data(), bad.size(), o.data(), &n));
      EXPECT_TRUE(all_equal(o.data(), o.size(), 0xEE));
      bad[i] ^= 1;
    }
  }
}

TEST(KeywrapDstu, LengthRules) {
  kalyna_ctx_t k = kalyna_key(16, pattern(16));
  const bytes in = pattern(400);
  uint8_t out[512];
  uint64_t n = sizeof out;
  ASSERT_EQ(CRYPTO_OK, keywrap_dstu7624_wrap(nullptr, &k, in.data(), 32, out, &n));
  EXPECT_EQ(48u, n);
  for (uint64_t bad : {0ull, 8ull, 24ull, 272ull}) {
    n = sizeof out;
    EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_dstu7624_wrap(nullptr, &k, in.data(), bad, out, &n)) << bad;
  }
  for (uint64_t bad : {16ull, 40ull, 304ull, 0ull}) {
    n = sizeof out;
    EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_dstu7624_unwrap(nullptr, &k, in.data(), bad, out, &n)) << bad;
  }
  n = sizeof out;
  ASSERT_EQ(CRYPTO_OK, keywrap_dstu7624_wrap(nullptr, &k, in.data(), 256, out, &n));
  EXPECT_EQ(272u, n);
  // Not a Kalyna block size: an AES or GOST context is refused.
  aes_ctx_t a = aes_key(pattern(16));
  a.block_size = 8;
  n = sizeof out;
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_dstu7624_wrap(aes_encrypt_block, &a, in.data(), 16, out, &n));
  kalyna_ctx_t failed;
  kalyna_set_key(&failed, 16, in.data(), 24, nullptr, nullptr, nullptr, nullptr);
  n = sizeof out;
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_dstu7624_wrap(nullptr, &failed, in.data(), 16, out, &n));
}

TEST(KeywrapDstu, PaddedLayoutAndChecks) {
  for (unsigned block : {16u, 32u, 64u}) {
    SCOPED_TRACE(block);
    kalyna_ctx_t k = kalyna_key(block, pattern(block, 4));
    const unsigned h = block / 2;
    for (uint64_t len : {1ull, 7ull, 15ull, 16ull, 24ull, 100ull, 255ull, 256ull}) {
      const bytes msg = pattern(len, 5);
      const uint64_t padded = (len + h + 1 + block - 1) / block * block;
      uint8_t w[512], back[512];
      uint64_t n = sizeof w;
      ASSERT_EQ(CRYPTO_OK, keywrap_dstu7624_wrap_padded(nullptr, &k, msg.data(), len, w, &n));
      ASSERT_EQ(padded + block, n);
      // Its plain KW unwrap shows the layout: M, bit length, 0x80, zeros.
      uint8_t inner[512];
      uint64_t m = sizeof inner;
      ASSERT_EQ(CRYPTO_OK, keywrap_dstu7624_unwrap(nullptr, &k, w, n, inner, &m));
      ASSERT_EQ(padded, m);
      EXPECT_EQ(0, memcmp(inner, msg.data(), len));
      EXPECT_EQ((uint8_t)(len * 8), inner[len]);
      EXPECT_EQ((uint8_t)(len * 8 >> 8), inner[len + 1]);
      EXPECT_TRUE(all_equal(inner + len + 2, h - 2, 0));
      EXPECT_EQ(0x80, inner[len + h]);
      EXPECT_TRUE(all_equal(inner + len + h + 1, padded - len - h - 1, 0));
      m = sizeof back;
      ASSERT_EQ(CRYPTO_OK, keywrap_dstu7624_unwrap_padded(nullptr, &k, w, n, back, &m));
      ASSERT_EQ(len, m);
      EXPECT_EQ(0, memcmp(back, msg.data(), len));
    }
  }
  kalyna_ctx_t k = kalyna_key(16, pattern(16, 4));
  uint8_t w[64], out[64];
  uint64_t n = sizeof w;
  const bytes one = pattern(1), m24 = pattern(24);
  ASSERT_EQ(CRYPTO_OK, keywrap_dstu7624_wrap_padded(nullptr, &k, one.data(), 1, w, &n));
  EXPECT_EQ(32u, n);
  n = sizeof w;
  ASSERT_EQ(CRYPTO_OK, keywrap_dstu7624_wrap_padded(nullptr, &k, m24.data(), 24, w, &n));
  EXPECT_EQ(64u, n);
  n = sizeof w;
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_dstu7624_wrap_padded(nullptr, &k, one.data(), 0, w, &n));
  n = sizeof w;
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_dstu7624_wrap_padded(nullptr, &k, one.data(), 257, w, &n));

  // Hand-made plaintexts wrapped with the plain KW: each breaks one rule.
  struct bad_case {
    const char *why;
    uint8_t plain[32];
  } cases[] = {
      {"length field disagrees", {0xAB, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"no 0x80 marker", {0xAB, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x81}},
      {"marker inside the length field", {0x80}},
      {"all zero", {0}},
      {"junk after the marker", {0xAB, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0x01}},
  };
  for (const bad_case &c : cases) {
    uint8_t tmp[32];
    memcpy(tmp, c.plain, 32);
    n = sizeof w;
    ASSERT_EQ(CRYPTO_OK, keywrap_dstu7624_wrap(nullptr, &k, tmp, 16, w, &n));
    uint64_t m = sizeof out;
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(CRYPTO_ERR_UNWRAP, keywrap_dstu7624_unwrap_padded(nullptr, &k, w, n, out, &m)) << c.why;
    EXPECT_TRUE(all_equal(out, sizeof out, 0xEE)) << c.why;
  }
  // The well-formed one of the same shape passes: 1 byte, length 8.
  uint8_t good[16] = {0xAB, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x80};
  n = sizeof w;
  ASSERT_EQ(CRYPTO_OK, keywrap_dstu7624_wrap(nullptr, &k, good, 16, w, &n));
  uint64_t m = sizeof out;
  ASSERT_EQ(CRYPTO_OK, keywrap_dstu7624_unwrap_padded(nullptr, &k, w, n, out, &m));
  EXPECT_EQ(1u, m);
  EXPECT_EQ(0xAB, out[0]);
}

TEST(KeywrapGost, NpmGost89Vectors) {
  for (const gost_wrap_vector &v : kGostWrap) {
    const bytes kek = unhex(v.kek), iv = unhex(v.iv), cek = unhex(v.cek), want = unhex(v.wrapped);
    gost89_ctx_t k;
    ASSERT_EQ(CRYPTO_OK, gost89_set_key(&k, kek.data(), nullptr));
    uint8_t out[44], back[32];
    ASSERT_EQ(CRYPTO_OK, keywrap_gost89_wrap(nullptr, nullptr, nullptr, &k, iv.data(), cek.data(), out));
    EXPECT_EQ(want, bytes(out, out + 44));
    ASSERT_EQ(CRYPTO_OK, keywrap_gost89_unwrap(nullptr, nullptr, nullptr, &k, want.data(), back));
    EXPECT_EQ(cek, bytes(back, back + 32));
    for (int i = 0; i < 44; i++) {
      uint8_t bad[44];
      memcpy(bad, want.data(), 44);
      bad[i] ^= 0x01;
      memset(back, 0xEE, 32);
      EXPECT_EQ(CRYPTO_ERR_UNWRAP, keywrap_gost89_unwrap(nullptr, nullptr, nullptr, &k, bad, back)) << i;
      EXPECT_TRUE(all_equal(back, 32, 0xEE));
    }
  }
}

TEST(KeywrapGost, Refusals) {
  gost89_ctx_t k;
  const bytes key = pattern(32);
  ASSERT_EQ(CRYPTO_OK, gost89_set_key(&k, key.data(), nullptr));
  uint8_t out[44], cek[32] = {0}, iv[8] = {0};
  aes_ctx_t a = aes_key(pattern(16));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_gost89_wrap(aes_encrypt_block, nullptr, nullptr, &a, iv, cek, out));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_gost89_unwrap(aes_encrypt_block, nullptr, nullptr, &a, out, cek));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_gost89_wrap(nullptr, nullptr, nullptr, nullptr, iv, cek, out));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_gost89_wrap(nullptr, nullptr, nullptr, &k, nullptr, cek, out));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_gost89_wrap(nullptr, nullptr, nullptr, &k, iv, nullptr, out));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_gost89_wrap(nullptr, nullptr, nullptr, &k, iv, cek, nullptr));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_gost89_unwrap(nullptr, nullptr, nullptr, &k, nullptr, cek));
}

TEST(KeywrapKalyna, StructureRoundTripAndIntegrity) {
  kalyna_ctx_t k = kalyna_key(32, pattern(32, 7));
  const bytes iv = pattern(32, 8), cek = pattern(32, 9);
  uint8_t out[96], back[32];
  ASSERT_EQ(CRYPTO_OK, keywrap_kalyna256_wrap(nullptr, &k, iv.data(), cek.data(), out));
  ASSERT_EQ(CRYPTO_OK, keywrap_kalyna256_unwrap(nullptr, &k, out, back));
  EXPECT_EQ(cek, bytes(back, back + 32));

  // Rebuilt from the bindings: IV || CFB(CEK || CMAC(CEK)), reversed, then
  // CFB under the fixed IV.
  uint8_t buf[96], mac[32];
  cmac_ctx_t c;
  ASSERT_EQ(CRYPTO_OK, kalyna_cmac_init(&c, nullptr, &k));
  ASSERT_EQ(CRYPTO_OK, kalyna_cmac_update(&c, nullptr, &k, cek.data(), 32));
  ASSERT_EQ(CRYPTO_OK, kalyna_cmac_final(&c, nullptr, &k, mac, 32));
  memcpy(buf, iv.data(), 32);
  memcpy(buf + 32, cek.data(), 32);
  memcpy(buf + 64, mac, 32);
  stream_mode_ctx_t s;
  ASSERT_EQ(CRYPTO_OK, kalyna_cfb_init(&s, &k, iv.data(), 32));
  ASSERT_EQ(CRYPTO_OK, kalyna_cfb_encrypt(nullptr, &k, &s, buf + 32, 64, buf + 32));
  for (int i = 0; i < 48; i++) std::swap(buf[i], buf[95 - i]);
  ASSERT_EQ(CRYPTO_OK, kalyna_cfb_init(&s, &k, keywrap_kalyna256_second_iv, 32));
  ASSERT_EQ(CRYPTO_OK, kalyna_cfb_encrypt(nullptr, &k, &s, buf, 96, buf));
  EXPECT_EQ(bytes(buf, buf + 96), bytes(out, out + 96));

  for (int i = 0; i < 96; i += 5) {
    out[i] ^= 0x40;
    memset(back, 0xEE, 32);
    EXPECT_EQ(CRYPTO_ERR_UNWRAP, keywrap_kalyna256_unwrap(nullptr, &k, out, back)) << i;
    EXPECT_TRUE(all_equal(back, 32, 0xEE));
    out[i] ^= 0x40;
  }
}

// The fixed second-pass IV is part of every wrapped key: pin it.
TEST(KeywrapKalyna, FixedSecondIvNeverChanges) {
  const uint8_t rfc3217[8] = {0x4a, 0xdd, 0xa2, 0x2c, 0x79, 0xe8, 0x21, 0x05};
  for (int i = 0; i < 32; i++) EXPECT_EQ(rfc3217[i % 8], keywrap_kalyna256_second_iv[i]) << i;
  EXPECT_EQ(0, memcmp(rfc3217, keywrap_gost89_second_iv, 8));
}

TEST(KeywrapKalyna, Refusals) {
  uint8_t iv[32] = {0}, cek[32] = {0}, out[96] = {0};
  for (unsigned block : {16u, 64u}) {
    kalyna_ctx_t k = kalyna_key(block, pattern(block));
    EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_kalyna256_wrap(nullptr, &k, iv, cek, out)) << block;
    EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_kalyna256_unwrap(nullptr, &k, out, cek)) << block;
  }
  kalyna_ctx_t k = kalyna_key(32, pattern(64));  // 256/512 is a 32-byte block too
  EXPECT_EQ(CRYPTO_OK, keywrap_kalyna256_wrap(nullptr, &k, iv, cek, out));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_kalyna256_wrap(nullptr, nullptr, iv, cek, out));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_kalyna256_wrap(nullptr, &k, nullptr, cek, out));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, keywrap_kalyna256_unwrap(nullptr, &k, nullptr, cek));
  blocktest::toy_key toy = blocktest::make_toy(32, 2);
  EXPECT_EQ(CRYPTO_ERR_CALLBACK, keywrap_kalyna256_wrap(blocktest::toy_encrypt, &toy, iv, cek, out));
}

}  // namespace
