// GOST 28147-89: the S-box tables against Bouncy Castle's, ECB and the MAC
// (1 to 1000 bytes; a short message is one step over its zero-padded block)
// under DKE No.1 and the test S-box against Bouncy Castle, the bindings,
// the self-test and every status code.
#include <gtest/gtest.h>
#include <string.h>

#include "aead_test_util.h"
#include "crypto/sym/gost89.h"
#include "vectors/gost_vectors.h"

using aeadtest::hex;
using blocktest::bytes;
using blocktest::pattern;
using blocktest::unhex;

namespace {

const uint8_t *sbox_of(int s) { return s == 0 ? gost89_default_sbox : gost89_test_sbox; }

// The packed form from eight boxes of sixteen entries.
bytes pack(const uint8_t boxes[8][16]) {
  bytes p(64);
  for (int j = 0; j < 4; j++)
    for (int i = 0; i < 16; i++) p[16 * j + i] = (uint8_t)(boxes[2 * j][i] | (boxes[2 * j + 1][i] << 4));
  return p;
}

TEST(Gost89, SboxTablesMatchTheirSources) {
  const bytes dke = unhex(kDkeDefault);
  EXPECT_EQ(kDkeDefault, hex(dke_default_sbox, 64));
  uint8_t boxes[8][16];
  for (int k = 0; k < 8; k++)
    for (int i = 0; i < 8; i++) {
      boxes[k][2 * i] = dke[8 * k + i] >> 4;
      boxes[k][2 * i + 1] = dke[8 * k + i] & 15;
    }
  EXPECT_EQ(hex(pack(boxes)), hex(gost89_default_sbox, 64));
  // S1 of DKE No.1 maps 0..F onto A 9 D 6 E B 4 5 F 1 3 C 7 0 8 2.
  const uint8_t s1[16] = {0xA, 9, 0xD, 6, 0xE, 0xB, 4, 5, 0xF, 1, 3, 0xC, 7, 0, 8, 2};
  EXPECT_EQ(0, memcmp(s1, boxes[0], 16));
  for (int k = 0; k < 8; k++)
    for (int i = 0; i < 16; i++) {
      const char c = kTestSboxBoxes[16 * k + i];
      boxes[k][i] = (uint8_t)(c <= '9' ? c - '0' : c - 'a' + 10);
    }
  EXPECT_EQ(hex(pack(boxes)), hex(gost89_test_sbox, 64));
}

TEST(Gost89, EcbMatchesBouncyCastle) {
  for (const gost_ecb_vector &v : kGostEcb) {
    const bytes key = unhex(v.key), pt = unhex(v.pt);
    // The fast tables and the packed-byte path: a copy of the S-box is not
    // recognised as a built-in table and takes the generic route.
    uint8_t copy[64];
    memcpy(copy, sbox_of(v.sbox), 64);
    for (const uint8_t *sb : {sbox_of(v.sbox), (const uint8_t *)copy}) {
      gost89_ctx_t ctx;
      ASSERT_EQ(CRYPTO_OK, gost89_set_key(&ctx, key.data(), sb));
      bytes ct(pt.size()), back(pt.size());
      ASSERT_EQ(CRYPTO_OK, gost89_ecb_encrypt(nullptr, &ctx, pt.data(), pt.size(), ct.data()));
      EXPECT_EQ(v.ct, hex(ct));
      ASSERT_EQ(CRYPTO_OK, gost89_ecb_decrypt(nullptr, &ctx, ct.data(), ct.size(), back.data()));
      EXPECT_EQ(v.pt, hex(back));
      // In place.
      ASSERT_EQ(CRYPTO_OK, gost89_ecb_encrypt(nullptr, &ctx, back.data(), back.size(), back.data()));
      EXPECT_EQ(v.ct, hex(back));
    }
  }
}

TEST(Gost89, NullSboxIsTheDefault) {
  const bytes key = pattern(32, 3), pt = pattern(8, 4);
  gost89_ctx_t a, b;
  ASSERT_EQ(CRYPTO_OK, gost89_set_key(&a, key.data(), nullptr));
  ASSERT_EQ(CRYPTO_OK, gost89_set_key(&b, key.data(), gost89_default_sbox));
  EXPECT_EQ(gost89_default_sbox, a.sbox);
  uint8_t x[8], y[8];
  gost89_encrypt_block(&a, pt.data(), x);
  gost89_encrypt_block(&b, pt.data(), y);
  EXPECT_EQ(hex(x, 8), hex(y, 8));
  uint32_t raw[2] = {0x04030201u, 0x08070605u}, raw2[2] = {0x04030201u, 0x08070605u};
  gost89_encrypt_raw(raw, a.key, nullptr);
  gost89_encrypt_raw(raw2, a.key, gost89_default_sbox);
  EXPECT_EQ(raw[0], raw2[0]);
  EXPECT_EQ(raw[1], raw2[1]);
  gost89_decrypt_raw(raw, a.key, nullptr);
  EXPECT_EQ(0x04030201u, raw[0]);
  EXPECT_EQ(0x08070605u, raw[1]);
}

TEST(Gost89, MacMatchesBouncyCastle) {
  for (const gost_mac_vector &v : kGostMac) {
    const bytes key = unhex(v.key), msg = unhex(v.msg);
    gost89_ctx_t k;
    ASSERT_EQ(CRYPTO_OK, gost89_set_key(&k, key.data(), sbox_of(v.sbox)));
    for (size_t step : {msg.size(), (size_t)1, (size_t)3}) {
      gost_mac_ctx_t ctx;
      ASSERT_EQ(CRYPTO_OK, gost89_mac_init(&ctx, nullptr, &k));
      for (size_t off = 0; off < msg.size(); off += step)
        ASSERT_EQ(CRYPTO_OK, gost89_mac_update(&ctx, nullptr, &k, msg.data() + off,
                                               std::min(step, msg.size() - off)));
      uint32_t mac = 0;
      ASSERT_EQ(CRYPTO_OK, gost89_mac_final(&ctx, nullptr, &k, &mac));
      const uint8_t le[4] = {(uint8_t)mac, (uint8_t)(mac >> 8), (uint8_t)(mac >> 16),
                             (uint8_t)(mac >> 24)};
      EXPECT_EQ(v.mac, hex(le, 4)) << "len " << msg.size();
    }
  }
}

TEST(Gost89, MacStepChainsThroughTheKeyContext) {
  gost89_ctx_t k;
  const bytes key = pattern(32, 1), m = pattern(16, 2);
  ASSERT_EQ(CRYPTO_OK, gost89_set_key(&k, key.data(), nullptr));
  uint32_t first = 0, second = 0;
  ASSERT_EQ(CRYPTO_OK, gost89_mac_step(&k, m.data(), &first));
  EXPECT_EQ(first, (uint32_t)k.mac_state);
  ASSERT_EQ(CRYPTO_OK, gost89_mac_step(&k, m.data() + 8, nullptr));
  second = (uint32_t)k.mac_state;
  ASSERT_EQ(CRYPTO_OK, gost89_mac_reset(&k));
  EXPECT_EQ(0u, k.mac_state);
  // The mode over the same 16 bytes gives the second step's N1.
  gost_mac_ctx_t ctx;
  uint32_t mac;
  ASSERT_EQ(CRYPTO_OK, gost89_mac_init(&ctx, nullptr, &k));
  ASSERT_EQ(CRYPTO_OK, gost89_mac_update(&ctx, nullptr, &k, m.data(), 16));
  ASSERT_EQ(CRYPTO_OK, gost89_mac_final(&ctx, nullptr, &k, &mac));
  EXPECT_EQ(second, mac);
}

TEST(Gost89, StatusCodes) {
  gost89_ctx_t k;
  const bytes key = pattern(32);
  uint8_t b[8] = {0};
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost89_set_key(nullptr, key.data(), nullptr));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost89_set_key(&k, nullptr, nullptr));
  ASSERT_EQ(CRYPTO_OK, gost89_set_key(&k, key.data(), nullptr));
  gost89_ctx_t wrong = k;
  wrong.block_size = 16;  // an AES-sized head
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, gost89_encrypt_block(&wrong, b, b));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, gost89_decrypt_block(&wrong, b, b));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, gost89_mac_reset(&wrong));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, gost89_mac_step(&wrong, b, nullptr));
  gost89_ctx_t nosbox = k;
  nosbox.sbox = nullptr;
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, gost89_encrypt_block(&nosbox, b, b));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, gost89_mac_step(&nosbox, b, nullptr));
  stream_mode_ctx_t s;
  memset(&s, 0x33, sizeof s);
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, gost89_cfb_init(&s, &wrong, b));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, gost89_ctr_init(&s, nullptr, b));
  EXPECT_EQ(0x33u, s.reg[0]);  // untouched
  ASSERT_EQ(CRYPTO_OK, gost89_ctr_init(&s, &k, b));
  EXPECT_EQ((uint32_t)CTR_RULE_GOST28147, s.variant);
  ASSERT_EQ(CRYPTO_OK, gost89_cfb_init(&s, &k, b));
  EXPECT_EQ(8u, s.segment);
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost89_mac_init(nullptr, nullptr, &k));
}

// The CFB and CTR bindings run the generic modes with the GOST default.
TEST(Gost89, StreamBindingsUseTheCipher) {
  gost89_ctx_t k;
  const bytes key = pattern(32, 7), iv = pattern(8, 8), pt = pattern(20, 9);
  ASSERT_EQ(CRYPTO_OK, gost89_set_key(&k, key.data(), nullptr));
  stream_mode_ctx_t a, b;
  bytes x(20), y(20);
  ASSERT_EQ(CRYPTO_OK, gost89_ctr_init(&a, &k, iv.data()));
  ASSERT_EQ(CRYPTO_OK, ctr_init(&b, 8, iv.data(), CTR_RULE_GOST28147));
  ASSERT_EQ(CRYPTO_OK, gost89_ctr_crypt(nullptr, &k, &a, pt.data(), 20, x.data()));
  ASSERT_EQ(CRYPTO_OK, ctr_crypt(gost89_encrypt_block, &k, &b, pt.data(), 20, y.data()));
  EXPECT_EQ(hex(x), hex(y));
  ASSERT_EQ(CRYPTO_OK, gost89_cfb_init(&a, &k, iv.data()));
  ASSERT_EQ(CRYPTO_OK, gost89_cfb_encrypt(nullptr, &k, &a, pt.data(), 20, x.data()));
  ASSERT_EQ(CRYPTO_OK, gost89_cfb_init(&a, &k, iv.data()));
  ASSERT_EQ(CRYPTO_OK, gost89_cfb_decrypt(nullptr, &k, &a, x.data(), 20, y.data()));
  EXPECT_EQ(hex(pt), hex(y));
  // First CFB block: E(IV) XOR plaintext.
  uint8_t e[8];
  gost89_encrypt_block(&k, iv.data(), e);
  for (int i = 0; i < 8; i++) EXPECT_EQ((uint8_t)(e[i] ^ pt[i]), x[i]);
}

// The interleaved four-block form against four single calls, on the
// word-table S-boxes and on one that takes the packed path.
TEST(Gost89, FourBlocksAtOnceEqualFourSingleCalls) {
  for (const uint8_t *sbox : {(const uint8_t *)nullptr, gost89_test_sbox, dke_default_sbox}) {
    const bytes kb = pattern(128, 5), bb = pattern(32, 6);
    uint32_t keys[32], blocks[8], want[8];
    memcpy(keys, kb.data(), sizeof keys);
    memcpy(blocks, bb.data(), sizeof blocks);
    memcpy(want, blocks, sizeof want);
    for (int i = 0; i < 4; i++) gost89_encrypt_raw(want + 2 * i, keys + 8 * i, sbox);
    gost89_encrypt4_raw(blocks, keys, sbox);
    EXPECT_EQ(0, memcmp(want, blocks, sizeof want)) << (sbox == nullptr ? "default" : "given");
  }
}

TEST(Gost89, SelfTest) { EXPECT_EQ(CRYPTO_OK, gost89_self_test()); }

}  // namespace
