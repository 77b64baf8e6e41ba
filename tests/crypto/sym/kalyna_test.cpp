// Kalyna: the DSTU 7624 examples (Crypto++'s vector file) in ECB and CBC,
// Bouncy Castle's Kalyna in every mode binding for all five parameter sets,
// key-schedule refusals and what a refused context does, the table
// builder, the default block functions of the bindings and the self-test.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "block_test_util.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/kalyna.h"
#include "crypto/sym/kalyna_modes.h"
#include "vectors/kalyna_bc_vectors.h"
#include "vectors/kalyna_cryptopp_vectors.h"

using blocktest::bytes;
using blocktest::pattern;
using blocktest::unhex;

namespace {

kalyna_ctx_t make_key(unsigned block, const bytes &key) {
  kalyna_ctx_t ctx;
  EXPECT_EQ(CRYPTO_OK, kalyna_set_key(&ctx, block, key.data(), key.size(), nullptr, nullptr,
                                      nullptr, nullptr));
  return ctx;
}

std::string label(const char *mode, unsigned block, size_t key_len) {
  return std::string(mode) + " " + std::to_string(block * 8) + "/" + std::to_string(key_len * 8);
}

TEST(Kalyna, StandardExamplesEcbCbc) {
  for (const kalyna_std_vector &v : kKalynaStd) {
    const bytes key = unhex(v.key), pt = unhex(v.pt), ct = unhex(v.ct);
    SCOPED_TRACE(label(v.mode, v.block, key.size()) + " " + v.source);
    kalyna_ctx_t k = make_key(v.block, key);
    bytes out(pt.size()), back(pt.size());
    if (strcmp(v.mode, "ecb") == 0) {
      ASSERT_EQ(CRYPTO_OK, kalyna_ecb_encrypt(nullptr, &k, pt.data(), pt.size(), out.data()));
      EXPECT_EQ(ct, out);
      ASSERT_EQ(CRYPTO_OK, kalyna_ecb_decrypt(nullptr, &k, ct.data(), ct.size(), back.data()));
    } else {
      bytes iv = unhex(v.iv), iv2 = iv;
      ASSERT_EQ(CRYPTO_OK,
                kalyna_cbc_encrypt(nullptr, &k, iv.data(), pt.data(), pt.size(), out.data()));
      EXPECT_EQ(ct, out);
      ASSERT_EQ(CRYPTO_OK,
                kalyna_cbc_decrypt(nullptr, &k, iv2.data(), ct.data(), ct.size(), back.data()));
    }
    EXPECT_EQ(pt, back);
  }
}

// Runs one Bouncy Castle case through the binding of its mode; returns the
// output (ciphertext, or ciphertext and tag, or tag) and decrypts it back.
void run_mode_case(const kalyna_mode_vector &v) {
  const bytes key = unhex(v.key), iv = unhex(v.iv), aad = unhex(v.aad), pt = unhex(v.pt),
              want = unhex(v.ct);
  SCOPED_TRACE(label(v.mode, v.block, key.size()) + " pt " + std::to_string(pt.size()));
  kalyna_ctx_t k = make_key(v.block, key);
  const std::string m = v.mode;
  bytes out(pt.size()), back(pt.size());
  stream_mode_ctx_t s;
  if (m == "ecb" || m == "cbc") {
    bytes iv1 = iv, iv2 = iv;
    if (m == "ecb") {
      ASSERT_EQ(CRYPTO_OK, kalyna_ecb_encrypt(nullptr, &k, pt.data(), pt.size(), out.data()));
      ASSERT_EQ(CRYPTO_OK, kalyna_ecb_decrypt(nullptr, &k, out.data(), out.size(), back.data()));
    } else {
      // Two calls: the chaining value carries over through iv.
      ASSERT_EQ(CRYPTO_OK, kalyna_cbc_encrypt(nullptr, &k, iv1.data(), pt.data(), v.block,
                                              out.data()));
      ASSERT_EQ(CRYPTO_OK,
                kalyna_cbc_encrypt(nullptr, &k, iv1.data(), pt.data() + v.block,
                                   pt.size() - v.block, out.data() + v.block));
      ASSERT_EQ(CRYPTO_OK,
                kalyna_cbc_decrypt(nullptr, &k, iv2.data(), out.data(), out.size(), back.data()));
    }
    EXPECT_EQ(want, out);
    EXPECT_EQ(pt, back);
  } else if (m == "cfb") {
    ASSERT_EQ(CRYPTO_OK, kalyna_cfb_init(&s, &k, iv.data(), v.param));
    ASSERT_EQ(CRYPTO_OK, kalyna_cfb_encrypt(nullptr, &k, &s, pt.data(), pt.size(), out.data()));
    EXPECT_EQ(want, out);
    ASSERT_EQ(CRYPTO_OK, kalyna_cfb_init(&s, &k, iv.data(), v.param));
    ASSERT_EQ(CRYPTO_OK, kalyna_cfb_decrypt(nullptr, &k, &s, out.data(), v.block, back.data()));
    ASSERT_EQ(CRYPTO_OK, kalyna_cfb_decrypt_final(nullptr, &k, &s, out.data() + v.block,
                                                  v.block, back.data() + v.block));
    EXPECT_EQ(bytes(pt.begin(), pt.begin() + 2 * v.block), bytes(back.begin(), back.begin() + 2 * v.block));
  } else if (m == "ofb" || m == "ctr") {
    const bool ofb = m == "ofb";
    ASSERT_EQ(CRYPTO_OK, ofb ? kalyna_ofb_init(&s, &k, iv.data()) : kalyna_ctr_init(&s, &k, iv.data()));
    // Uneven pieces carry keystream across calls.
    size_t off = 0;
    for (size_t n : {(size_t)5, (size_t)v.block, pt.size()}) {
      n = std::min(n, pt.size() - off);
      ASSERT_EQ(CRYPTO_OK, ofb ? kalyna_ofb_crypt(nullptr, &k, &s, pt.data() + off, n, out.data() + off)
                               : kalyna_ctr_crypt(nullptr, &k, &s, pt.data() + off, n, out.data() + off));
      off += n;
    }
    EXPECT_EQ(want, out);
    ASSERT_EQ(CRYPTO_OK, ofb ? kalyna_ofb_init(&s, &k, iv.data()) : kalyna_ctr_init(&s, &k, iv.data()));
    ASSERT_EQ(CRYPTO_OK, ofb ? kalyna_ofb_crypt(nullptr, &k, &s, out.data(), out.size(), out.data())
                             : kalyna_ctr_crypt(nullptr, &k, &s, out.data(), out.size(), out.data()));
    EXPECT_EQ(pt, out);
  } else if (m == "cmac") {
    cmac_ctx_t c;
    bytes tag(v.param);
    ASSERT_EQ(CRYPTO_OK, kalyna_cmac_init(&c, nullptr, &k));
    ASSERT_EQ(CRYPTO_OK, kalyna_cmac_update(&c, nullptr, &k, pt.data(), 3));
    ASSERT_EQ(CRYPTO_OK, kalyna_cmac_update(&c, nullptr, &k, pt.data() + 3, pt.size() - 3));
    ASSERT_EQ(CRYPTO_OK, kalyna_cmac_final(&c, nullptr, &k, tag.data(), tag.size()));
    EXPECT_EQ(want, tag);
  } else if (m == "gmac") {
    gcm_ctx_t g;
    bytes tag(v.param);
    ASSERT_EQ(CRYPTO_OK, kalyna_gcm_init(&g, nullptr, &k, iv.data(), iv.size()));
    ASSERT_EQ(CRYPTO_OK, kalyna_gcm_aad(&g, nullptr, &k, aad.data(), aad.size()));
    ASSERT_EQ(CRYPTO_OK, kalyna_gcm_encrypt_final(&g, nullptr, &k, tag.data(), tag.size()));
    EXPECT_EQ(want, tag);
  } else if (m == "gcm") {
    gcm_ctx_t g;
    bytes tag(v.param);
    ASSERT_EQ(CRYPTO_OK, kalyna_gcm_init(&g, nullptr, &k, iv.data(), iv.size()));
    ASSERT_EQ(CRYPTO_OK, kalyna_gcm_aad(&g, nullptr, &k, aad.data(), aad.size()));
    ASSERT_EQ(CRYPTO_OK, kalyna_gcm_encrypt(&g, nullptr, &k, pt.data(), pt.size(), out.data()));
    ASSERT_EQ(CRYPTO_OK, kalyna_gcm_encrypt_final(&g, nullptr, &k, tag.data(), tag.size()));
    out.insert(out.end(), tag.begin(), tag.end());
    EXPECT_EQ(want, out);
    ASSERT_EQ(CRYPTO_OK, kalyna_gcm_init(&g, nullptr, &k, iv.data(), iv.size()));
    ASSERT_EQ(CRYPTO_OK, kalyna_gcm_aad(&g, nullptr, &k, aad.data(), aad.size()));
    ASSERT_EQ(CRYPTO_OK, kalyna_gcm_decrypt(&g, nullptr, &k, out.data(), pt.size(), back.data()));
    EXPECT_EQ(CRYPTO_OK, kalyna_gcm_decrypt_final(&g, nullptr, &k, tag.data(), tag.size()));
    EXPECT_EQ(pt, back);
    tag[0] ^= 1;
    ASSERT_EQ(CRYPTO_OK, kalyna_gcm_init(&g, nullptr, &k, iv.data(), iv.size()));
    ASSERT_EQ(CRYPTO_OK, kalyna_gcm_aad(&g, nullptr, &k, aad.data(), aad.size()));
    ASSERT_EQ(CRYPTO_OK, kalyna_gcm_decrypt(&g, nullptr, &k, out.data(), pt.size(), back.data()));
    EXPECT_EQ(CRYPTO_ERR_TAG, kalyna_gcm_decrypt_final(&g, nullptr, &k, tag.data(), tag.size()));
  } else if (m == "ccm") {
    ccm_ctx_t c;
    bytes tag(v.block);
    ASSERT_EQ(CRYPTO_OK, kalyna_ccm_init(&c, nullptr, &k, iv.data(), iv.size(), v.param,
                                         aad.size(), pt.size(), tag.size()));
    ASSERT_EQ(CRYPTO_OK, kalyna_ccm_aad(&c, nullptr, &k, aad.data(), aad.size()));
    ASSERT_EQ(CRYPTO_OK, kalyna_ccm_encrypt(&c, nullptr, &k, pt.data(), pt.size(), out.data()));
    ASSERT_EQ(CRYPTO_OK, kalyna_ccm_encrypt_final(&c, nullptr, &k, tag.data(), tag.size()));
    out.insert(out.end(), tag.begin(), tag.end());
    EXPECT_EQ(want, out);
    ASSERT_EQ(CRYPTO_OK, kalyna_ccm_init(&c, nullptr, &k, iv.data(), iv.size(), v.param,
                                         aad.size(), pt.size(), tag.size()));
    ASSERT_EQ(CRYPTO_OK, kalyna_ccm_aad(&c, nullptr, &k, aad.data(), aad.size()));
    ASSERT_EQ(CRYPTO_OK, kalyna_ccm_decrypt(&c, nullptr, &k, out.data(), pt.size(), back.data()));
    EXPECT_EQ(CRYPTO_OK, kalyna_ccm_decrypt_final(&c, nullptr, &k, tag.data(), tag.size()));
    EXPECT_EQ(pt, back);
  } else {
    ADD_FAILURE() << "unknown mode " << m;
  }
}

TEST(Kalyna, BouncyCastleEveryModeEverySize) {
  for (const kalyna_mode_vector &v : kKalynaModes) run_mode_case(v);
}

TEST(Kalyna, KeyScheduleRefusals) {
  const bytes key = pattern(128);
  struct {
    uint64_t block, key;
    crypto_status_t want;
  } cases[] = {
      {16, 24, CRYPTO_ERR_KEY_SIZE}, {16, 64, CRYPTO_ERR_KEY_SIZE}, {32, 16, CRYPTO_ERR_KEY_SIZE},
      {32, 48, CRYPTO_ERR_KEY_SIZE}, {64, 32, CRYPTO_ERR_KEY_SIZE}, {64, 128, CRYPTO_ERR_KEY_SIZE},
      {24, 24, CRYPTO_ERR_ALGORITHM}, {8, 8, CRYPTO_ERR_ALGORITHM},  {0, 16, CRYPTO_ERR_ALGORITHM},
      {128, 128, CRYPTO_ERR_ALGORITHM},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.block) + "/" + std::to_string(c.key));
    kalyna_ctx_t ctx;
    memset(&ctx, 0xA5, sizeof ctx);
    EXPECT_EQ(c.want, kalyna_set_key(&ctx, c.block, key.data(), c.key, nullptr, nullptr, nullptr,
                                     nullptr));
    EXPECT_EQ(0u, ctx.block_size);
    EXPECT_EQ(0u, ctx.nb);
  }
  kalyna_ctx_t ctx;
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kalyna_set_key(&ctx, 16, nullptr, 16, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, kalyna_set_key(nullptr, 16, key.data(), 16, nullptr, nullptr, nullptr, nullptr));
}

// A context whose key setup failed must be refused everywhere, never run
// under a half-made key nor write past a block buffer.
TEST(Kalyna, RefusedContextIsUnusable) {
  const bytes key = pattern(64);
  kalyna_ctx_t bad;
  ASSERT_EQ(CRYPTO_ERR_KEY_SIZE,
            kalyna_set_key(&bad, 64, key.data(), 32, nullptr, nullptr, nullptr, nullptr));
  uint8_t buf[80], iv[64] = {0};
  memset(buf, 0x33, sizeof buf);
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, kalyna_encrypt_block(&bad, buf, buf));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, kalyna_decrypt_block(&bad, buf, buf));
  for (uint8_t b : buf) ASSERT_EQ(0x33, b);
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, kalyna_ecb_encrypt(nullptr, &bad, buf, 64, buf));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, kalyna_cbc_decrypt(nullptr, &bad, iv, buf, 64, buf));
  stream_mode_ctx_t s;
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, kalyna_cfb_init(&s, &bad, iv, 64));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, kalyna_ofb_init(&s, &bad, iv));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, kalyna_ctr_init(&s, &bad, iv));
  cmac_ctx_t c;
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, kalyna_cmac_init(&c, nullptr, &bad));
  gcm_ctx_t g;
  EXPECT_NE(CRYPTO_OK, kalyna_gcm_init(&g, nullptr, &bad, iv, 64));
  ccm_ctx_t cc;
  EXPECT_NE(CRYPTO_OK, kalyna_ccm_init(&cc, nullptr, &bad, iv, 64, 8, 0, 16, 64));
  for (uint8_t b : buf) ASSERT_EQ(0x33, b);
}

TEST(Kalyna, StreamInitsCheckTheKeyContext) {
  blocktest::toy_key toy8 = blocktest::make_toy(8), toy24 = blocktest::make_toy(24);
  uint8_t iv[64] = {0};
  stream_mode_ctx_t s;
  memset(&s, 0x5C, sizeof s);
  for (void *k : {(void *)&toy8, (void *)&toy24, (void *)nullptr}) {
    EXPECT_EQ(CRYPTO_ERR_CONTEXT, kalyna_ctr_init(&s, k, iv));
    EXPECT_EQ(CRYPTO_ERR_CONTEXT, kalyna_ofb_init(&s, k, iv));
    EXPECT_EQ(CRYPTO_ERR_CONTEXT, kalyna_cfb_init(&s, k, iv, 8));
  }
  EXPECT_EQ(0x5C5C5C5C5C5C5C5Cull, s.block);  // untouched
  for (unsigned b : {16u, 32u, 64u}) {
    blocktest::toy_key t = blocktest::make_toy(b);
    EXPECT_EQ(CRYPTO_OK, kalyna_ctr_init(&s, &t, iv));
    EXPECT_EQ(b, s.block);
    EXPECT_EQ(CTR_RULE_DSTU7624, s.variant);
    EXPECT_EQ(CRYPTO_OK, kalyna_cfb_init(&s, &t, iv, b / 2));
    EXPECT_EQ(MODE_VARIANT_DSTU7624, s.variant);
    EXPECT_EQ(b / 2, s.segment);
  }
}

TEST(Kalyna, TablesBuilderAndCallerTables) {
  // The builder reproduces the built-in set from the built-in S-boxes.
  static kalyna_tables_t t;
  memset(&t, 0, sizeof t);
  kalyna_build_tables(&kalyna_builtin_tables.sbox[0][0], &t.inv_sbox[0][0], &t.ttab[0][0],
                      &t.inv_ttab[0][0]);
  EXPECT_EQ(0, memcmp(t.inv_sbox, kalyna_builtin_tables.inv_sbox, sizeof t.inv_sbox));
  EXPECT_EQ(0, memcmp(t.ttab, kalyna_builtin_tables.ttab, sizeof t.ttab));
  EXPECT_EQ(0, memcmp(t.inv_ttab, kalyna_builtin_tables.inv_ttab, sizeof t.inv_ttab));
  for (unsigned j = 0; j < 4; j++)
    for (unsigned x = 0; x < 256; x++)
      ASSERT_EQ(x, kalyna_builtin_tables.inv_sbox[j][kalyna_builtin_tables.sbox[j][x]]);
  // Inverse S-box only when inv_ttab is null; nothing at all when inv_sbox is null.
  static kalyna_tables_t u;
  memset(&u, 0, sizeof u);
  kalyna_build_tables(&kalyna_builtin_tables.sbox[0][0], &u.inv_sbox[0][0], nullptr, nullptr);
  EXPECT_EQ(0, memcmp(u.inv_sbox, kalyna_builtin_tables.inv_sbox, sizeof u.inv_sbox));
  kalyna_build_tables(&kalyna_builtin_tables.sbox[0][0], nullptr, nullptr, &u.inv_ttab[0][0]);
  for (unsigned x = 0; x < 256; x++) ASSERT_EQ(0u, u.inv_ttab[0][x]);

  // One byte of T[0] is pi0(x) times M[k][0] (1, 4, 7, 6, 8, 1, 5, 1 by k).
  const uint8_t col0[8] = {1, 4, 7, 6, 8, 1, 5, 1};
  for (unsigned k = 0; k < 8; k++)
    EXPECT_EQ(kalyna_gf256_mul(col0[k], kalyna_builtin_tables.sbox[0][0x37]),
              (uint8_t)(kalyna_builtin_tables.ttab[0][0x37] >> (8 * k)));
  EXPECT_EQ(0x1D, kalyna_gf256_mul(0x80, 2));
  EXPECT_EQ(0x01, kalyna_gf256_mul(0x01, 0x01));
  EXPECT_EQ(0x00, kalyna_gf256_mul(0x00, 0xFF));

  // Caller tables are used when all four are given; with any of them null
  // the built-in set is used. A zeroed T-table set gives a different cipher.
  const bytes key = pattern(16), pt = pattern(16, 9);
  kalyna_ctx_t own, mixed, builtin = make_key(16, key);
  ASSERT_EQ(CRYPTO_OK, kalyna_set_key(&mixed, 16, key.data(), 16, &u.sbox[0][0], &u.inv_sbox[0][0],
                                      &u.ttab[0][0], nullptr));
  EXPECT_EQ(&kalyna_builtin_tables.ttab[0][0], mixed.ttab);
  ASSERT_EQ(CRYPTO_OK, kalyna_set_key(&own, 16, key.data(), 16, &t.sbox[0][0], &t.inv_sbox[0][0],
                                      &t.ttab[0][0], &t.inv_ttab[0][0]));
  EXPECT_EQ(&t.ttab[0][0], own.ttab);
  uint8_t a[16], b[16];
  kalyna_encrypt_block(&builtin, pt.data(), a);
  kalyna_encrypt_block(&mixed, pt.data(), b);
  EXPECT_EQ(0, memcmp(a, b, 16));
}

TEST(Kalyna, InPlaceAndRoundTripAllSizes) {
  const unsigned sets[5][2] = {{16, 16}, {16, 32}, {32, 32}, {32, 64}, {64, 64}};
  for (const auto &p : sets) {
    kalyna_ctx_t k = make_key(p[0], pattern(p[1], 3));
    const bytes pt = pattern(p[0], 4);
    uint8_t sep[64], inplace[64];
    memcpy(inplace, pt.data(), p[0]);
    ASSERT_EQ(CRYPTO_OK, kalyna_encrypt_block(&k, pt.data(), sep));
    ASSERT_EQ(CRYPTO_OK, kalyna_encrypt_block(&k, inplace, inplace));
    EXPECT_EQ(0, memcmp(sep, inplace, p[0]));
    ASSERT_EQ(CRYPTO_OK, kalyna_decrypt_block(&k, inplace, inplace));
    EXPECT_EQ(0, memcmp(pt.data(), inplace, p[0]));
    // Key check value: ECB of a zero block through the binding.
    uint8_t zero[64] = {0}, kcv[64];
    ASSERT_EQ(CRYPTO_OK, kalyna_ecb_encrypt(nullptr, &k, zero, p[0], kcv));
    kalyna_encrypt_block(&k, zero, zero);
    EXPECT_EQ(0, memcmp(zero, kcv, p[0]));
  }
}

// A null block function picks the decrypting one only for ECB and CBC
// decryption; a given one is used as is.
TEST(Kalyna, BindingsDefaultAndGivenBlockFunctions) {
  kalyna_ctx_t k = make_key(32, pattern(32));
  const bytes pt = pattern(64, 2);
  uint8_t ct[64], back[64], iv[32] = {1}, iv2[32] = {1};
  ASSERT_EQ(CRYPTO_OK, kalyna_cbc_encrypt(nullptr, &k, iv, pt.data(), 64, ct));
  ASSERT_EQ(CRYPTO_OK, kalyna_cbc_decrypt(nullptr, &k, iv2, ct, 64, back));
  EXPECT_EQ(0, memcmp(pt.data(), back, 64));
  blocktest::toy_key toy = blocktest::make_toy(32);
  uint8_t t1[64], t2[64];
  ASSERT_EQ(CRYPTO_OK, kalyna_ecb_encrypt(blocktest::toy_encrypt, &toy, pt.data(), 64, t1));
  ASSERT_EQ(CRYPTO_OK, ecb_crypt(blocktest::toy_encrypt, &toy, pt.data(), 64, t2));
  EXPECT_EQ(0, memcmp(t1, t2, 64));
  EXPECT_EQ(4, toy.calls);
  // A failing given block function has its code returned.
  blocktest::toy_key failing = blocktest::make_toy(32, 1);
  stream_mode_ctx_t s;
  ASSERT_EQ(CRYPTO_OK, kalyna_ctr_init(&s, &failing, iv));
  EXPECT_EQ(CRYPTO_ERR_CALLBACK,
            kalyna_ctr_crypt(blocktest::toy_encrypt, &failing, &s, pt.data(), 32, t1));
}

TEST(Kalyna, SelfTest) { EXPECT_EQ(CRYPTO_OK, kalyna_self_test()); }

}  // namespace
