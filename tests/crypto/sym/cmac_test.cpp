// The CMAC family (NIST CMAC, DSTU 7624 MAC, CBC-MAC) and the GOST MAC mode
// engine: SP 800-38B and openssl vectors through the AES bindings, the
// 8-byte-block rule through a TDEA lookup table, the finishing rules read
// off an identity cipher, and every status code.
#include <gtest/gtest.h>
#include <string.h>

#include "aead_test_util.h"
#include "aes_paths.h"
#include "crypto/sym/aes_aead.h"
#include "crypto/sym/cmac.h"
#include "vectors/dstu_partial_vectors.h"
#include "vectors/gost_vectors.h"
#include "vectors/nist_aead_vectors.h"

using aeadtest::aes_key;
using aeadtest::hex;
using aeadtest::make_table;
using aeadtest::table_block;
using aeadtest::table_key;
using blocktest::bytes;
using blocktest::identity_block;
using blocktest::make_toy;
using blocktest::pattern;
using blocktest::toy_encrypt;
using blocktest::toy_key;
using blocktest::unhex;

namespace {

std::string aes_cmac(aes_ctx_t *key, const bytes &msg, size_t step, uint64_t out_len = 16,
                     block_fn_t fn = nullptr) {
  cmac_ctx_t ctx;
  EXPECT_EQ(CRYPTO_OK, aes_cmac_init(&ctx, fn, key));
  for (size_t off = 0; off < msg.size(); off += step) {
    const size_t n = std::min(step, msg.size() - off);
    EXPECT_EQ(CRYPTO_OK, aes_cmac_update(&ctx, fn, key, msg.data() + off, n));
  }
  uint8_t out[16];
  EXPECT_EQ(CRYPTO_OK, aes_cmac_final(&ctx, fn, key, out, out_len));
  return hex(out, out_len);
}

void check_cmac_table(const cmac_vector *rows, size_t n) {
  for (size_t i = 0; i < n; i++) {
    aes_ctx_t key = aes_key(rows[i].key);
    const bytes msg = unhex(rows[i].msg);
    for (const auto &path : aespaths::all()) {
      for (size_t step : {msg.size() + 1, (size_t)1, (size_t)7, (size_t)16, (size_t)17}) {
        EXPECT_EQ(rows[i].mac, aes_cmac(&key, msg, step, 16, path.enc))
            << "row " << i << " step " << step << " " << path.name;
      }
      EXPECT_EQ(std::string(rows[i].mac).substr(0, 16), aes_cmac(&key, msg, 5, 8, path.enc))
          << i << " " << path.name;
    }
  }
}

TEST(CmacNist, Sp800_38bExamples) { check_cmac_table(kCmacSp800_38b, std::size(kCmacSp800_38b)); }

TEST(CmacNist, OpensslMessageLengths) { check_cmac_table(kCmacOpenssl, std::size(kCmacOpenssl)); }

// The 8-byte block uses Rb 0x1B: the TDEA examples through a table of the
// blocks that the published MACs require.
TEST(CmacNist, EightByteBlockTdeaExamples) {
  for (const cmac8_case &c : kCmacTdea) {
    table_key key = make_table(8, c.blocks, c.count);
    const bytes msg = unhex(c.msg);
    for (size_t step : {(size_t)1, (size_t)3, (size_t)64}) {
      cmac_ctx_t ctx;
      ASSERT_EQ(CRYPTO_OK, cmac_init(&ctx, table_block, &key, CMAC_MODE_NIST));
      for (size_t off = 0; off < msg.size(); off += step)
        ASSERT_EQ(CRYPTO_OK, cmac_update(&ctx, table_block, &key, msg.data() + off,
                                         std::min(step, msg.size() - off)));
      uint8_t out[8];
      ASSERT_EQ(CRYPTO_OK, cmac_final(&ctx, table_block, &key, out, 8));
      EXPECT_EQ(c.mac, hex(out, 8)) << c.msg;
      EXPECT_EQ(0, key.misses);
    }
  }
}

// Finishing rules, read off the identity cipher (E(x) = x): the MAC is then
// the XOR of all processed blocks, so padding and masks show directly.
struct finish_case {
  uint32_t mode;
  size_t len;
  const char *expected;  // 8-byte block, message bytes 0x01, 0x02, ...
};

TEST(CmacFamily, FinishingRulesOnIdentityCipher) {
  const finish_case cases[] = {
      // DSTU: no padding block for empty or whole-block messages; the
      // last block XOR E(0) = 0 under the identity.
      {CMAC_MODE_DSTU7624, 0, "0000000000000000"},
      {CMAC_MODE_DSTU7624, 8, "0102030405060708"},
      {CMAC_MODE_DSTU7624, 3, "0102038000000000"},
      {CMAC_MODE_DSTU7624, 11, "0808088405060708"},
      // CBC-MAC: zero padding, an empty message is one zero block.
      {CMAC_MODE_CBC_MAC, 0, "0000000000000000"},
      {CMAC_MODE_CBC_MAC, 3, "0102030000000000"},
      {CMAC_MODE_CBC_MAC, 9, "0802030405060708"},
      // NIST under the identity: L = 0, so K1 = K2 = 0 and only the 0x80
      // padding shows.
      {CMAC_MODE_NIST, 0, "8000000000000000"},
      {CMAC_MODE_NIST, 8, "0102030405060708"},
      {CMAC_MODE_NIST, 10, "0808830405060708"},
  };
  for (const finish_case &c : cases) {
    toy_key key = make_toy(8);
    bytes msg(c.len);
    for (size_t i = 0; i < c.len; i++) msg[i] = (uint8_t)(i + 1);
    cmac_ctx_t ctx;
    ASSERT_EQ(CRYPTO_OK, cmac_init(&ctx, identity_block, &key, c.mode));
    ASSERT_EQ(CRYPTO_OK, cmac_update(&ctx, identity_block, &key, msg.data(), msg.size()));
    uint8_t out[8];
    ASSERT_EQ(CRYPTO_OK, cmac_final(&ctx, identity_block, &key, out, 8));
    EXPECT_EQ(c.expected, hex(out, 8)) << "mode " << c.mode << " len " << c.len;
  }
}

// DSTU MAC of one block is E(block ^ E(0)), of nothing E(E(0)); checked
// with the toy cipher and its own definition.
TEST(CmacFamily, DstuMacOfOneBlockAndOfNothing) {
  for (uint64_t b : {16u, 32u, 64u}) {
    toy_key key = make_toy(b);
    uint8_t z[64] = {0}, ez[64], want[64], blk[64], out[64];
    toy_encrypt(&key, z, ez);
    toy_encrypt(&key, ez, want);
    cmac_ctx_t ctx;
    ASSERT_EQ(CRYPTO_OK, cmac_init(&ctx, toy_encrypt, &key, CMAC_MODE_DSTU7624));
    ASSERT_EQ(CRYPTO_OK, cmac_final(&ctx, toy_encrypt, &key, out, b));
    EXPECT_EQ(hex(want, b), hex(out, b));

    const bytes m = pattern(b, 9);
    for (uint64_t i = 0; i < b; i++) blk[i] = (uint8_t)(m[i] ^ ez[i]);
    toy_encrypt(&key, blk, want);
    ASSERT_EQ(CRYPTO_OK, cmac_init(&ctx, toy_encrypt, &key, CMAC_MODE_DSTU7624));
    ASSERT_EQ(CRYPTO_OK, cmac_update(&ctx, toy_encrypt, &key, m.data(), b));
    ASSERT_EQ(CRYPTO_OK, cmac_final(&ctx, toy_encrypt, &key, out, b));
    EXPECT_EQ(hex(want, b), hex(out, b));
  }
}

TEST(CmacFamily, CbcMacEqualsOneBlockEncryptionAndPadsTheNext) {
  aes_ctx_t key = aes_key("2b7e151628aed2a6abf7158809cf4f3c");
  const bytes m = pattern(17, 4);
  uint8_t e[16], out[16];
  aes_encrypt_block(&key, m.data(), e);
  cmac_ctx_t ctx;
  ASSERT_EQ(CRYPTO_OK, aes_cbc_mac_init(&ctx, nullptr, &key));
  ASSERT_EQ(CRYPTO_OK, aes_cmac_update(&ctx, nullptr, &key, m.data(), 16));
  ASSERT_EQ(CRYPTO_OK, aes_cmac_final(&ctx, nullptr, &key, out, 16));
  EXPECT_EQ(hex(e, 16), hex(out, 16));
  // 17 bytes: a second block of one byte and fifteen zeros.
  uint8_t second[16] = {0};
  second[0] = m[16];
  for (int i = 0; i < 16; i++) second[i] ^= e[i];
  aes_encrypt_block(&key, second, e);
  ASSERT_EQ(CRYPTO_OK, aes_cbc_mac_init(&ctx, nullptr, &key));
  ASSERT_EQ(CRYPTO_OK, aes_cmac_update(&ctx, nullptr, &key, m.data(), 17));
  ASSERT_EQ(CRYPTO_OK, aes_cmac_final(&ctx, nullptr, &key, out, 16));
  EXPECT_EQ(hex(e, 16), hex(out, 16));
}

TEST(CmacFamily, StatusCodes) {
  toy_key k16 = make_toy(16), k32 = make_toy(32), k0 = make_toy(0), k65 = make_toy(65);
  toy_key k8 = make_toy(8);
  cmac_ctx_t ctx;
  uint8_t out[64];
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_init(nullptr, toy_encrypt, &k16, CMAC_MODE_NIST));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_init(&ctx, nullptr, &k16, CMAC_MODE_NIST));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_init(&ctx, toy_encrypt, nullptr, CMAC_MODE_NIST));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, cmac_init(&ctx, toy_encrypt, &k0, CMAC_MODE_NIST));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, cmac_init(&ctx, toy_encrypt, &k65, CMAC_MODE_CBC_MAC));
  EXPECT_EQ(CRYPTO_ERR_ALGORITHM, cmac_init(&ctx, toy_encrypt, &k32, CMAC_MODE_NIST));
  EXPECT_EQ(CRYPTO_OK, cmac_init(&ctx, toy_encrypt, &k32, CMAC_MODE_DSTU7624));
  // An unknown mode is refused after the context was cleared and sized;
  // its final refuses again rather than finishing by some rule.
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_init(&ctx, toy_encrypt, &k16, 3));
  EXPECT_EQ(16u, ctx.block);
  EXPECT_EQ(0u, ctx.buffered);
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_final(&ctx, toy_encrypt, &k16, out, 16));
  memset(&ctx, 0, sizeof ctx);
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_update(&ctx, toy_encrypt, &k16, out, 1));  // not initialised

  ASSERT_EQ(CRYPTO_OK, cmac_init(&ctx, toy_encrypt, &k16, CMAC_MODE_NIST));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_update(nullptr, toy_encrypt, &k16, out, 1));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_update(&ctx, nullptr, &k16, out, 1));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_update(&ctx, toy_encrypt, nullptr, out, 1));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, cmac_update(&ctx, toy_encrypt, &k8, out, 1));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, cmac_update(&ctx, toy_encrypt, &k65, out, 1));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_update(&ctx, toy_encrypt, &k16, nullptr, 1));
  EXPECT_EQ(CRYPTO_OK, cmac_update(&ctx, toy_encrypt, &k16, nullptr, 0));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_final(&ctx, toy_encrypt, &k16, nullptr, 16));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, cmac_final(&ctx, toy_encrypt, &k8, out, 8));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_final(&ctx, toy_encrypt, &k16, out, 0));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_final(&ctx, toy_encrypt, &k16, out, 17));
  EXPECT_EQ(CRYPTO_OK, cmac_final(&ctx, toy_encrypt, &k16, out, 16));
  // The final wiped the context.
  EXPECT_EQ(0u, ctx.block);
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_update(&ctx, toy_encrypt, &k16, out, 1));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, cmac_final(&ctx, toy_encrypt, &k16, out, 16));
}

TEST(CmacFamily, FailingBlockFunctionIsPassedThrough) {
  // Call 1 is the subkey derivation, call 2 the first full block.
  for (int fail_at : {1, 2, 3}) {
    toy_key key = make_toy(16, fail_at, 0xD0);
    cmac_ctx_t ctx;
    crypto_status_t rc = cmac_init(&ctx, toy_encrypt, &key, CMAC_MODE_NIST);
    const bytes m = pattern(20);
    if (rc == CRYPTO_OK) rc = cmac_update(&ctx, toy_encrypt, &key, m.data(), m.size());
    uint8_t out[16];
    if (rc == CRYPTO_OK) rc = cmac_final(&ctx, toy_encrypt, &key, out, 16);
    EXPECT_EQ(0xD0, rc) << fail_at;
    if (fail_at == 3) {
      EXPECT_EQ(16u, ctx.block);  // not wiped on failure
    }
  }
}

// GOST MAC mode engine with a recording step callback: the blocks it is
// handed show the buffering and the zero padding of the last block.
struct step_log {
  uint64_t block_size;
  int resets;
  std::vector<std::string> blocks;
  int fail_at;
};

crypto_status_t log_reset(void *k) {
  ((step_log *)k)->resets++;
  return CRYPTO_OK;
}

crypto_status_t log_step(void *k, const uint8_t block[8], uint32_t *mac) {
  step_log *l = (step_log *)k;
  l->blocks.push_back(hex(block, 8));
  if ((int)l->blocks.size() == l->fail_at) return CRYPTO_ERR_CALLBACK;
  if (mac) *mac = 0x1000u + (uint32_t)l->blocks.size();
  return CRYPTO_OK;
}

TEST(GostMacMode, BlocksHandedToTheStep) {
  struct row {
    size_t len;
    std::vector<std::string> blocks;
    uint32_t mac;
  };
  const row rows[] = {
      {0, {}, 0},
      {1, {"0100000000000000"}, 0x1001},
      {8, {"0102030405060708"}, 0x1001},
      {9, {"0102030405060708", "0900000000000000"}, 0x1002},
      {16, {"0102030405060708", "090a0b0c0d0e0f10"}, 0x1002},
  };
  for (const row &r : rows) {
    for (size_t step : {(size_t)1, (size_t)5, (size_t)100}) {
      step_log l{8, 0, {}, 0};
      gost_mac_ctx_t ctx;
      ASSERT_EQ(CRYPTO_OK, gost_mac_mode_init(&ctx, log_reset, &l));
      EXPECT_EQ(1, l.resets);
      bytes m(r.len);
      for (size_t i = 0; i < r.len; i++) m[i] = (uint8_t)(i + 1);
      for (size_t off = 0; off < m.size(); off += step)
        ASSERT_EQ(CRYPTO_OK, gost_mac_mode_update(&ctx, log_step, &l, m.data() + off,
                                                  std::min(step, m.size() - off)));
      uint32_t mac = 0xDEAD;
      ASSERT_EQ(CRYPTO_OK, gost_mac_mode_final(&ctx, log_step, &l, &mac));
      EXPECT_EQ(r.blocks, l.blocks) << r.len;
      EXPECT_EQ(r.mac, mac) << r.len;
      EXPECT_EQ(0u, ctx.buffered);
    }
  }
}

TEST(GostMacMode, StatusCodes) {
  step_log l{8, 0, {}, 0};
  gost_mac_ctx_t ctx;
  uint32_t mac;
  const uint8_t d[9] = {0};
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost_mac_mode_init(nullptr, log_reset, &l));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost_mac_mode_init(&ctx, nullptr, &l));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost_mac_mode_init(&ctx, log_reset, nullptr));
  ASSERT_EQ(CRYPTO_OK, gost_mac_mode_init(&ctx, log_reset, &l));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost_mac_mode_update(nullptr, log_step, &l, d, 1));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost_mac_mode_update(&ctx, nullptr, &l, d, 1));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost_mac_mode_update(&ctx, log_step, nullptr, d, 1));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost_mac_mode_update(&ctx, log_step, &l, nullptr, 1));
  EXPECT_EQ(CRYPTO_OK, gost_mac_mode_update(&ctx, log_step, &l, nullptr, 0));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost_mac_mode_final(&ctx, log_step, &l, nullptr));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost_mac_mode_final(&ctx, nullptr, &l, &mac));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost_mac_mode_final(nullptr, log_step, &l, &mac));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost_mac_mode_final(&ctx, log_step, nullptr, &mac));
  // A failing step is returned and leaves the context refusing further
  // work instead of reporting a MAC that skipped a block.
  l.fail_at = 1;
  EXPECT_EQ(CRYPTO_ERR_CALLBACK, gost_mac_mode_update(&ctx, log_step, &l, d, 9));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost_mac_mode_update(&ctx, log_step, &l, d, 1));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gost_mac_mode_final(&ctx, log_step, &l, &mac));
}

// The DSTU MAC against Bouncy Castle's Kalyna MAC on 1 to 3 whole blocks.
TEST(CmacFamily, DstuMacMatchesBouncyCastle) {
  for (const dstu_aead_case &c : kDstuCmac) {
    const bytes msg = unhex(c.aad);
    table_key key = make_table(c.block, c.blocks, c.count);
    for (size_t step : {msg.size(), (size_t)1, (size_t)c.block}) {
      cmac_ctx_t ctx;
      ASSERT_EQ(CRYPTO_OK, cmac_init(&ctx, table_block, &key, CMAC_MODE_DSTU7624));
      for (size_t off = 0; off < msg.size(); off += step)
        ASSERT_EQ(CRYPTO_OK, cmac_update(&ctx, table_block, &key, msg.data() + off,
                                         std::min(step, msg.size() - off)));
      bytes out(c.tag_len);
      ASSERT_EQ(CRYPTO_OK, cmac_final(&ctx, table_block, &key, out.data(), c.tag_len));
      EXPECT_EQ(c.out, hex(out));
      EXPECT_EQ(0, key.misses);
    }
  }
}

// The DSTU MAC on partial last blocks (0x80 padding) and the empty message,
// worked from DSTU 7624:2014 by the generator's model over the toy cipher.
TEST(CmacFamily, DstuMacPartialBlocksMatchDstu7624) {
  for (const dstu_toy_case &c : kDstuMacPartial) {
    const bytes msg = unhex(c.aad);
    for (size_t step : {msg.size() + 1, (size_t)1, (size_t)5}) {
      toy_key key = make_toy(c.block);
      cmac_ctx_t ctx;
      ASSERT_EQ(CRYPTO_OK, cmac_init(&ctx, toy_encrypt, &key, CMAC_MODE_DSTU7624));
      for (size_t off = 0; off < msg.size(); off += step)
        ASSERT_EQ(CRYPTO_OK, cmac_update(&ctx, toy_encrypt, &key, msg.data() + off,
                                         std::min(step, msg.size() - off)));
      bytes out(c.tag_len);
      ASSERT_EQ(CRYPTO_OK, cmac_final(&ctx, toy_encrypt, &key, out.data(), c.tag_len));
      EXPECT_EQ(c.out, hex(out)) << msg.size();
    }
  }
}

}  // namespace
