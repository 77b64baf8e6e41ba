// CFB, OFB and CTR: CAVP, RFC 3686, openssl, PyCryptodome, gost-engine and
// Bouncy Castle vectors; the GOST and DSTU counter rules; streaming, in-place and zero-length
// properties; every status code of the stream interface.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>

#include "aes_paths.h"
#include "block_test_util.h"
#include "crypto/sym/aes.h"
#include "crypto/sym/stream_modes.h"
#include "vectors/aes_vectors.h"
#include "vectors/dstu_mode_vectors.h"
#include "vectors/gost_ctr_vectors.h"

using blocktest::bytes;
using blocktest::identity_block;
using blocktest::make_toy;
using blocktest::pattern;
using blocktest::toy_encrypt;
using blocktest::toy_key;
using blocktest::unhex;

namespace {

enum class mode { cfb, ofb, ctr };

aes_ctx_t keyed(const bytes &key) {
  aes_ctx_t ctx;
  EXPECT_EQ(aes_set_key(&ctx, key.data(), key.size() * 8), CRYPTO_OK);
  return ctx;
}

stream_mode_ctx_t aes_stream(mode m, aes_ctx_t *key, const bytes &iv, uint64_t segment) {
  stream_mode_ctx_t ctx;
  crypto_status_t rc = m == mode::cfb   ? aes_cfb_init(&ctx, key, iv.data(), segment)
                       : m == mode::ofb ? aes_ofb_init(&ctx, key, iv.data())
                                        : aes_ctr_init(&ctx, key, iv.data());
  EXPECT_EQ(rc, CRYPTO_OK);
  return ctx;
}

crypto_status_t aes_stream_data(mode m, bool encrypt, aes_ctx_t *key, stream_mode_ctx_t *ctx,
                                const uint8_t *in, uint64_t len, uint8_t *out,
                                block_fn_t fn = nullptr) {
  switch (m) {
    case mode::cfb:
      return encrypt ? aes_cfb_encrypt(fn, key, ctx, in, len, out)
                     : aes_cfb_decrypt(fn, key, ctx, in, len, out);
    case mode::ofb:
      return aes_ofb_crypt(fn, key, ctx, in, len, out);
    case mode::ctr:
      return aes_ctr_crypt(fn, key, ctx, in, len, out);
  }
  return CRYPTO_ERR_BAD_ARG;
}

// Runs a table of vectors three ways: one call, byte by byte, and in place.
void check_rows_on(const aes_vector_row *rows, size_t n, mode m, uint64_t segment,
                   block_fn_t fn) {
  for (size_t i = 0; i < n; i++) {
    const auto &r = rows[i];
    aes_ctx_t key = keyed(unhex(r.key));
    const bytes iv = unhex(r.iv), pt = unhex(r.pt), ct = unhex(r.ct);
    const bytes &src = r.encrypt ? pt : ct;
    const bytes &want = r.encrypt ? ct : pt;

    stream_mode_ctx_t ctx = aes_stream(m, &key, iv, segment);
    bytes out(src.size());
    ASSERT_EQ(aes_stream_data(m, r.encrypt, &key, &ctx, src.data(), src.size(), out.data(), fn),
              CRYPTO_OK);
    EXPECT_EQ(out, want) << r.src << " #" << r.count << (r.encrypt ? " enc" : " dec");

    ctx = aes_stream(m, &key, iv, segment);
    bytes bytewise(src.size());
    for (size_t k = 0; k < src.size(); k++)
      ASSERT_EQ(aes_stream_data(m, r.encrypt, &key, &ctx, &src[k], 1, &bytewise[k], fn),
                CRYPTO_OK);
    EXPECT_EQ(bytewise, want) << r.src << " #" << r.count << " byte by byte";

    ctx = aes_stream(m, &key, iv, segment);
    bytes buf = src;
    ASSERT_EQ(aes_stream_data(m, r.encrypt, &key, &ctx, buf.data(), buf.size(), buf.data(), fn),
              CRYPTO_OK);
    EXPECT_EQ(buf, want) << r.src << " #" << r.count << " in place";
  }
}

// The same on every AES path.
void check_rows(const aes_vector_row *rows, size_t n, mode m, uint64_t segment) {
  for (const auto &path : aespaths::all()) {
    SCOPED_TRACE(path.name);
    check_rows_on(rows, n, m, segment, path.enc);
  }
}

TEST(StreamModes, CavpCfb8KnownAnswers) {
  check_rows(AES_CFB8_ROWS, sizeof AES_CFB8_ROWS / sizeof AES_CFB8_ROWS[0], mode::cfb, 1);
}

TEST(StreamModes, Cfb64AgainstPyCryptodome) {
  check_rows(AES_CFB64_ROWS, sizeof AES_CFB64_ROWS / sizeof AES_CFB64_ROWS[0], mode::cfb, 8);
}

TEST(StreamModes, CavpCfb128KnownAnswers) {
  check_rows(AES_CFB128_ROWS, sizeof AES_CFB128_ROWS / sizeof AES_CFB128_ROWS[0], mode::cfb, 16);
}

TEST(StreamModes, CavpOfbKnownAnswers) {
  check_rows(AES_OFB_ROWS, sizeof AES_OFB_ROWS / sizeof AES_OFB_ROWS[0], mode::ofb, 16);
}

TEST(StreamModes, CtrRfc3686Sp80038aAndWrappingCounters) {
  check_rows(AES_CTR_ROWS, sizeof AES_CTR_ROWS / sizeof AES_CTR_ROWS[0], mode::ctr, 16);
}

// Every way to cut a message into two or three calls gives the one-call
// result; exercises the switch between the byte path and whole blocks.
TEST(StreamModes, EverySplitEqualsOneCall) {
  aes_ctx_t key = keyed(pattern(16, 11));
  const bytes iv = pattern(16, 12), msg = pattern(53, 13);
  const struct {
    mode m;
    uint64_t segment;
  } cases[] = {{mode::cfb, 1}, {mode::cfb, 5}, {mode::cfb, 8}, {mode::cfb, 16},
               {mode::ofb, 16}, {mode::ctr, 16}};
  for (const auto &c : cases) {
    for (bool enc : {true, false}) {
      if (c.m != mode::cfb && !enc) continue;  // one operation for both ways
      stream_mode_ctx_t ctx = aes_stream(c.m, &key, iv, c.segment);
      bytes whole(msg.size());
      ASSERT_EQ(aes_stream_data(c.m, enc, &key, &ctx, msg.data(), msg.size(), whole.data()),
                CRYPTO_OK);
      for (size_t i = 0; i <= msg.size(); i++) {
        for (size_t j = i; j <= msg.size(); j++) {
          ctx = aes_stream(c.m, &key, iv, c.segment);
          bytes out(msg.size());
          ASSERT_EQ(aes_stream_data(c.m, enc, &key, &ctx, msg.data(), i, out.data()), CRYPTO_OK);
          ASSERT_EQ(aes_stream_data(c.m, enc, &key, &ctx, msg.data() + i, j - i, out.data() + i),
                    CRYPTO_OK);
          ASSERT_EQ(aes_stream_data(c.m, enc, &key, &ctx, msg.data() + j, msg.size() - j,
                                    out.data() + j),
                    CRYPTO_OK);
          ASSERT_EQ(out, whole) << (int)c.m << " seg " << c.segment << " enc " << enc
                                << " cuts " << i << "," << j;
        }
      }
    }
  }
}

TEST(StreamModes, DstuRulesSplitLikeOneCall) {
  // The GOST and DSTU counter rules and DSTU CFB keep their state across
  // calls too (DSTU CFB at segment boundaries).
  toy_key k8 = make_toy(8), k32 = make_toy(32);
  const bytes iv8 = pattern(8, 1), iv32 = pattern(32, 2), msg = pattern(96, 3);
  for (uint32_t rule : {(uint32_t)CTR_RULE_GOST28147, (uint32_t)CTR_RULE_DSTU7624}) {
    toy_key *k = rule == CTR_RULE_GOST28147 ? &k8 : &k32;
    const bytes &iv = rule == CTR_RULE_GOST28147 ? iv8 : iv32;
    stream_mode_ctx_t ctx;
    ASSERT_EQ(ctr_init(&ctx, k->block_size, iv.data(), rule), CRYPTO_OK);
    bytes whole(msg.size());
    ASSERT_EQ(ctr_crypt(toy_encrypt, k, &ctx, msg.data(), msg.size(), whole.data()), CRYPTO_OK);
    for (size_t i = 0; i <= msg.size(); i++) {
      ASSERT_EQ(ctr_init(&ctx, k->block_size, iv.data(), rule), CRYPTO_OK);
      bytes out = msg;
      ASSERT_EQ(ctr_crypt(toy_encrypt, k, &ctx, out.data(), i, out.data()), CRYPTO_OK);
      ASSERT_EQ(ctr_crypt(toy_encrypt, k, &ctx, out.data() + i, msg.size() - i, out.data() + i),
                CRYPTO_OK);
      ASSERT_EQ(out, whole) << "rule " << rule << " cut " << i;
    }
  }
  stream_mode_ctx_t ctx;
  ASSERT_EQ(cfb_init(&ctx, 32, iv32.data(), 12, MODE_VARIANT_DSTU7624), CRYPTO_OK);
  bytes whole(96);
  ASSERT_EQ(cfb_encrypt(toy_encrypt, &k32, &ctx, msg.data(), 96, whole.data()), CRYPTO_OK);
  for (size_t i = 0; i <= 96; i += 12) {
    ASSERT_EQ(cfb_init(&ctx, 32, iv32.data(), 12, MODE_VARIANT_DSTU7624), CRYPTO_OK);
    bytes out(96);
    ASSERT_EQ(cfb_encrypt(toy_encrypt, &k32, &ctx, msg.data(), i, out.data()), CRYPTO_OK);
    ASSERT_EQ(cfb_encrypt(toy_encrypt, &k32, &ctx, msg.data() + i, 96 - i, out.data() + i),
              CRYPTO_OK);
    EXPECT_EQ(out, whole) << i;
    ASSERT_EQ(cfb_init(&ctx, 32, iv32.data(), 12, MODE_VARIANT_DSTU7624), CRYPTO_OK);
    ASSERT_EQ(cfb_decrypt(toy_encrypt, &k32, &ctx, out.data(), 96, out.data()), CRYPTO_OK);
    EXPECT_EQ(out, msg) << i;
  }
}

TEST(StreamModes, DstuCounterRuleOnAesAgainstPyCryptodome) {
  for (const auto &r : AES_DSTU_CTR_ROWS) {
    aes_ctx_t key = keyed(unhex(r.key));
    const bytes iv = unhex(r.iv), pt = unhex(r.pt);
    stream_mode_ctx_t ctx;
    ASSERT_EQ(ctr_init(&ctx, 16, iv.data(), CTR_RULE_DSTU7624), CRYPTO_OK);
    bytes out(pt.size());
    ASSERT_EQ(ctr_crypt(aes_encrypt_block, &key, &ctx, pt.data(), pt.size(), out.data()),
              CRYPTO_OK);
    EXPECT_EQ(out, unhex(r.ct)) << r.count;
  }
}

TEST(StreamModes, DstuCfbOnAesAgainstPyCryptodome) {
  for (const auto &r : AES_DSTU_CFB_ROWS) {
    aes_ctx_t key = keyed(unhex(r.key));
    const bytes iv = unhex(r.iv), pt = unhex(r.pt), ct = unhex(r.ct);
    const size_t fin = pt.size() - r.whole;
    for (bool enc : {true, false}) {
      const bytes &src = enc ? pt : ct;
      stream_mode_ctx_t ctx;
      ASSERT_EQ(cfb_init(&ctx, 16, iv.data(), r.segment, MODE_VARIANT_DSTU7624), CRYPTO_OK);
      bytes out(src.size());
      auto data = enc ? cfb_encrypt : cfb_decrypt;
      auto final = enc ? cfb_encrypt_final : cfb_decrypt_final;
      ASSERT_EQ(data(aes_encrypt_block, &key, &ctx, src.data(), r.whole, out.data()), CRYPTO_OK);
      ASSERT_EQ(final(aes_encrypt_block, &key, &ctx, src.data() + r.whole, fin,
                      out.data() + r.whole),
                CRYPTO_OK);
      EXPECT_EQ(out, enc ? ct : pt) << "segment " << r.segment << " enc " << enc;
    }
  }
}

TEST(StreamModes, DstuCfbShortFinalUsesTheLastKeystreamBytes) {
  // Segment 16 on a 32-byte block: 40 bytes is not whole segments, 32 is two;
  // a 5-byte final uses bytes 27..31 of E(reg) and leaves the register.
  toy_key k = make_toy(32);
  const bytes iv = pattern(32, 4);
  stream_mode_ctx_t ctx;
  ASSERT_EQ(cfb_init(&ctx, 32, iv.data(), 16, MODE_VARIANT_DSTU7624), CRYPTO_OK);
  uint8_t buf[40] = {0};
  EXPECT_EQ(cfb_encrypt(toy_encrypt, &k, &ctx, buf, 40, buf), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(k.calls, 0);
  EXPECT_EQ(cfb_encrypt(toy_encrypt, &k, &ctx, buf, 32, buf), CRYPTO_OK);
  EXPECT_EQ(k.calls, 2);
  EXPECT_EQ(cfb_encrypt_final(toy_encrypt, &k, &ctx, buf, 17, buf), CRYPTO_ERR_BAD_ARG);
  uint8_t reg[32], ks[32];
  memcpy(reg, ctx.reg, 32);
  toy_key k2 = make_toy(32);
  toy_encrypt(&k2, reg, ks);
  const uint8_t zeros[5] = {0};
  uint8_t out[5];
  ASSERT_EQ(cfb_encrypt_final(toy_encrypt, &k, &ctx, zeros, 5, out), CRYPTO_OK);
  EXPECT_EQ(memcmp(out, ks + 27, 5), 0);
  EXPECT_EQ(memcmp(ctx.reg, reg, 32), 0);
}

TEST(StreamModes, CounterRulesReadOffAnIdentityCipher) {
  // With E the identity the keystream is the counter register itself.
  struct row {
    const char *what;
    uint32_t rule;
    uint64_t block;
    const char *iv;
    const char *keystream;  // two blocks
  } rows[] = {
      {"nist wraps over the whole block", CTR_RULE_NIST, 16, "ffffffffffffffffffffffffffffffff",
       "ffffffffffffffffffffffffffffffff00000000000000000000000000000000"},
      {"nist carry across bytes", CTR_RULE_NIST, 8, "00000000000001ff",
       "00000000000001ff0000000000000200"},
      {"nist block 1", CTR_RULE_NIST, 1, "fe", "feff"},
      // N3 += 0x01010101 mod 2^32; N4 += 0x01010104 mod 2^32 - 1, both
      // little-endian, before every block.
      {"gost from zero", CTR_RULE_GOST28147, 8, "0000000000000000",
       "01010101040101010202020208020202"},
      {"gost end-around carry", CTR_RULE_GOST28147, 8, "fffffffffcfefefe",
       "00010101010000000102020205010101"},
      {"gost no carry just below", CTR_RULE_GOST28147, 8, "00000000fbfefefe",
       "01010101ffffffff0202020204010101"},
      // The first half of the block counts up little-endian, carry stopping
      // at its last byte.
      {"dstu half-block counter", CTR_RULE_DSTU7624, 16, "ffffffffffffffff0123456789abcdef",
       "00000000000000000123456789abcdef01000000000000000123456789abcdef"},
      {"dstu carry", CTR_RULE_DSTU7624, 4, "ff00aabb", "0001aabb0101aabb"},
      {"dstu block 1 never changes", CTR_RULE_DSTU7624, 1, "7e", "7e7e"},
  };
  for (const auto &r : rows) {
    toy_key id = make_toy(r.block);
    const bytes iv = unhex(r.iv);
    const bytes want = unhex(r.keystream);
    ASSERT_EQ(want.size(), 2 * r.block) << r.what;
    stream_mode_ctx_t ctx;
    ASSERT_EQ(ctr_init(&ctx, r.block, iv.data(), r.rule), CRYPTO_OK) << r.what;
    bytes ks(2 * r.block, 0);
    ASSERT_EQ(ctr_crypt(identity_block, &id, &ctx, ks.data(), ks.size(), ks.data()), CRYPTO_OK);
    EXPECT_EQ(ks, want) << r.what;
    // GOST and DSTU encrypt the IV once more before the first block.
    EXPECT_EQ(id.calls, r.rule == CTR_RULE_NIST ? 2 : 3) << r.what;
  }
}

TEST(StreamModes, DstuCounterFirstBlockIsEOfEOfIvPlusOne) {
  toy_key k = make_toy(16);
  const bytes iv = pattern(16, 7);
  uint8_t reg[16], ks[16];
  toy_encrypt(&k, iv.data(), reg);
  reg[0]++;  // pattern(16, 7) has no 0xff in byte 0
  toy_encrypt(&k, reg, ks);
  k.calls = 0;
  stream_mode_ctx_t ctx;
  ASSERT_EQ(ctr_init(&ctx, 16, iv.data(), CTR_RULE_DSTU7624), CRYPTO_OK);
  uint8_t out[16] = {0};
  ASSERT_EQ(ctr_crypt(toy_encrypt, &k, &ctx, out, 16, out), CRYPTO_OK);
  EXPECT_EQ(memcmp(out, ks, 16), 0);
}

TEST(StreamModes, CfbFinalLocksUntilTheNextInit) {
  aes_ctx_t key = keyed(pattern(16, 1));
  const bytes iv = pattern(16, 2);
  uint8_t buf[16] = {0};
  for (uint32_t variant : {(uint32_t)MODE_VARIANT_NIST, (uint32_t)MODE_VARIANT_DSTU7624}) {
    stream_mode_ctx_t ctx;
    ASSERT_EQ(cfb_init(&ctx, 16, iv.data(), 8, variant), CRYPTO_OK);
    ASSERT_EQ(cfb_encrypt(aes_encrypt_block, &key, &ctx, buf, 8, buf), CRYPTO_OK);
    ASSERT_EQ(cfb_encrypt_final(aes_encrypt_block, &key, &ctx, buf, 3, buf), CRYPTO_OK);
    EXPECT_EQ(cfb_encrypt(aes_encrypt_block, &key, &ctx, buf, 8, buf), CRYPTO_ERR_BAD_ARG);
    EXPECT_EQ(cfb_decrypt(aes_encrypt_block, &key, &ctx, buf, 8, buf), CRYPTO_ERR_BAD_ARG);
    EXPECT_EQ(cfb_decrypt_final(aes_encrypt_block, &key, &ctx, buf, 0, buf), CRYPTO_ERR_BAD_ARG);
    EXPECT_EQ(cfb_encrypt(aes_encrypt_block, &key, &ctx, nullptr, 0, nullptr), CRYPTO_ERR_BAD_ARG);
    ASSERT_EQ(cfb_init(&ctx, 16, iv.data(), 8, variant), CRYPTO_OK);
    EXPECT_EQ(cfb_encrypt(aes_encrypt_block, &key, &ctx, buf, 8, buf), CRYPTO_OK);
  }
  // The NIST final is the data operation on its bytes, then the lock.
  stream_mode_ctx_t a, b;
  ASSERT_EQ(aes_cfb_init(&a, &key, iv.data(), 16), CRYPTO_OK);
  ASSERT_EQ(aes_cfb_init(&b, &key, iv.data(), 16), CRYPTO_OK);
  const bytes msg = pattern(21, 3);
  bytes x(21), y(21);
  ASSERT_EQ(aes_cfb_encrypt(nullptr, &key, &a, msg.data(), 21, x.data()), CRYPTO_OK);
  ASSERT_EQ(aes_cfb_encrypt(nullptr, &key, &b, msg.data(), 10, y.data()), CRYPTO_OK);
  ASSERT_EQ(aes_cfb_encrypt_final(nullptr, &key, &b, msg.data() + 10, 11, y.data() + 10),
            CRYPTO_OK);
  EXPECT_EQ(x, y);
  ASSERT_EQ(aes_cfb_init(&a, &key, iv.data(), 16), CRYPTO_OK);
  ASSERT_EQ(aes_cfb_decrypt_final(nullptr, &key, &a, x.data(), 21, x.data()), CRYPTO_OK);
  EXPECT_EQ(x, msg);
}

TEST(StreamModes, FailingBlockFunctionIsPassedThroughAndLeavesFinalUnlocked) {
  const bytes iv = pattern(16, 5), msg = pattern(40, 6);
  for (int m = 0; m < 3; m++) {
    toy_key k = make_toy(16, 2, CRYPTO_ERR_CALLBACK);
    stream_mode_ctx_t ctx;
    if (m == 0) {
      ASSERT_EQ(cfb_init(&ctx, 16, iv.data(), 16, MODE_VARIANT_NIST), CRYPTO_OK);
    }
    if (m == 1) {
      ASSERT_EQ(ofb_init(&ctx, 16, iv.data()), CRYPTO_OK);
    }
    if (m == 2) {
      ASSERT_EQ(ctr_init(&ctx, 16, iv.data(), CTR_RULE_NIST), CRYPTO_OK);
    }
    bytes out(40, 0xCD);
    crypto_status_t rc = m == 0   ? cfb_encrypt(toy_encrypt, &k, &ctx, msg.data(), 40, out.data())
                         : m == 1 ? ofb_crypt(toy_encrypt, &k, &ctx, msg.data(), 40, out.data())
                                  : ctr_crypt(toy_encrypt, &k, &ctx, msg.data(), 40, out.data());
    EXPECT_EQ(rc, CRYPTO_ERR_CALLBACK) << m;
    EXPECT_EQ(k.calls, 2) << m;
    EXPECT_EQ(out[16], 0xCD) << m;   // nothing of the failed block
    EXPECT_NE(out[0], msg[0]) << m;  // the first block was written
  }
  toy_key k = make_toy(32, 1, (crypto_status_t)99);
  stream_mode_ctx_t ctx;
  const bytes iv32 = pattern(32, 1);
  ASSERT_EQ(cfb_init(&ctx, 32, iv32.data(), 16, MODE_VARIANT_DSTU7624), CRYPTO_OK);
  uint8_t buf[16] = {0};
  EXPECT_EQ(cfb_encrypt_final(toy_encrypt, &k, &ctx, buf, 5, buf), 99);
  EXPECT_EQ(ctx.locked, 0u);
  EXPECT_EQ(cfb_encrypt_final(toy_encrypt, &k, &ctx, buf, 5, buf), CRYPTO_OK);
  EXPECT_EQ(ctx.locked, 1u);
}

TEST(StreamModes, InitRejectsBadParametersAndLeavesTheContextUntouched) {
  const uint8_t iv[64] = {0};
  struct row {
    const char *what;
    std::function<crypto_status_t(stream_mode_ctx_t *)> call;
  } rows[] = {
      {"cfb variant 2", [&](stream_mode_ctx_t *c) { return cfb_init(c, 16, iv, 16, 2); }},
      {"cfb block 0", [&](stream_mode_ctx_t *c) { return cfb_init(c, 0, iv, 1, 0); }},
      {"cfb block 65", [&](stream_mode_ctx_t *c) { return cfb_init(c, 65, iv, 1, 0); }},
      {"cfb segment 0", [&](stream_mode_ctx_t *c) { return cfb_init(c, 16, iv, 0, 0); }},
      {"cfb segment 17", [&](stream_mode_ctx_t *c) { return cfb_init(c, 16, iv, 17, 1); }},
      {"cfb iv null", [&](stream_mode_ctx_t *c) { return cfb_init(c, 16, nullptr, 16, 0); }},
      {"ofb block 0", [&](stream_mode_ctx_t *c) { return ofb_init(c, 0, iv); }},
      {"ofb block 65", [&](stream_mode_ctx_t *c) { return ofb_init(c, 65, iv); }},
      {"ofb iv null", [&](stream_mode_ctx_t *c) { return ofb_init(c, 16, nullptr); }},
      {"ctr block 0", [&](stream_mode_ctx_t *c) { return ctr_init(c, 0, iv, 0); }},
      {"ctr block 65", [&](stream_mode_ctx_t *c) { return ctr_init(c, 65, iv, 0); }},
      {"ctr rule 3", [&](stream_mode_ctx_t *c) { return ctr_init(c, 16, iv, 3); }},
      {"ctr gost on block 16", [&](stream_mode_ctx_t *c) { return ctr_init(c, 16, iv, 1); }},
      {"ctr iv null", [&](stream_mode_ctx_t *c) { return ctr_init(c, 16, nullptr, 0); }},
  };
  for (auto &r : rows) {
    stream_mode_ctx_t ctx;
    memset(&ctx, 0x5C, sizeof ctx);
    EXPECT_EQ(r.call(&ctx), CRYPTO_ERR_BAD_ARG) << r.what;
    const uint8_t *p = (const uint8_t *)&ctx;
    for (size_t i = 0; i < sizeof ctx; i++) ASSERT_EQ(p[i], 0x5C) << r.what;
  }
  EXPECT_EQ(cfb_init(nullptr, 16, iv, 16, 0), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(ofb_init(nullptr, 16, iv), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(ctr_init(nullptr, 16, iv, 0), CRYPTO_ERR_BAD_ARG);
  stream_mode_ctx_t ctx;
  EXPECT_EQ(ctr_init(&ctx, 8, iv, CTR_RULE_GOST28147), CRYPTO_OK);
  EXPECT_EQ(cfb_init(&ctx, 64, iv, 64, MODE_VARIANT_DSTU7624), CRYPTO_OK);
}

TEST(StreamModes, AesInitBindingsCheckTheKeyContext) {
  const uint8_t iv[16] = {0};
  toy_key eight = make_toy(8), sixteen = make_toy(16);
  stream_mode_ctx_t ctx;
  memset(&ctx, 0x5C, sizeof ctx);
  EXPECT_EQ(aes_cfb_init(&ctx, nullptr, iv, 16), CRYPTO_ERR_CONTEXT);
  EXPECT_EQ(aes_cfb_init(&ctx, &eight, iv, 8), CRYPTO_ERR_CONTEXT);
  EXPECT_EQ(aes_ofb_init(&ctx, nullptr, iv), CRYPTO_ERR_CONTEXT);
  EXPECT_EQ(aes_ofb_init(&ctx, &eight, iv), CRYPTO_ERR_CONTEXT);
  EXPECT_EQ(aes_ctr_init(&ctx, nullptr, iv), CRYPTO_ERR_CONTEXT);
  EXPECT_EQ(aes_ctr_init(&ctx, &eight, iv), CRYPTO_ERR_CONTEXT);
  const uint8_t *p = (const uint8_t *)&ctx;
  for (size_t i = 0; i < sizeof ctx; i++) ASSERT_EQ(p[i], 0x5C);
  // The key context's check comes first; then the generic init's own.
  EXPECT_EQ(aes_cfb_init(&ctx, &sixteen, iv, 17), CRYPTO_ERR_BAD_ARG);
  EXPECT_EQ(aes_cfb_init(&ctx, &sixteen, iv, 16), CRYPTO_OK);
  EXPECT_EQ(ctx.block, 16u);
  EXPECT_EQ(ctx.variant, (uint32_t)MODE_VARIANT_NIST);
  EXPECT_EQ(aes_ctr_init(&ctx, &sixteen, iv), CRYPTO_OK);
  EXPECT_EQ(ctx.variant, (uint32_t)CTR_RULE_NIST);
  EXPECT_EQ(ctx.iv_encrypted, 1u);
}

// One row per rejected data call; nothing may be written or called.
TEST(StreamModes, DataCallsRejectInTheDocumentedOrder) {
  const uint8_t iv[16] = {0};
  toy_key k16 = make_toy(16), k8 = make_toy(8), k0 = make_toy(0), k65 = make_toy(65);
  stream_mode_ctx_t cfb, cfbd, ofb, ctr, fresh, locked;
  ASSERT_EQ(cfb_init(&cfb, 16, iv, 4, MODE_VARIANT_NIST), CRYPTO_OK);
  ASSERT_EQ(cfb_init(&cfbd, 16, iv, 4, MODE_VARIANT_DSTU7624), CRYPTO_OK);
  ASSERT_EQ(ofb_init(&ofb, 16, iv), CRYPTO_OK);
  ASSERT_EQ(ctr_init(&ctr, 16, iv, CTR_RULE_NIST), CRYPTO_OK);
  memset(&fresh, 0, sizeof fresh);
  ASSERT_EQ(cfb_init(&locked, 16, iv, 4, MODE_VARIANT_NIST), CRYPTO_OK);
  locked.locked = 1;
  stream_mode_ctx_t bad_rule = ctr;
  bad_rule.variant = 7;

  uint8_t in[16] = {0};
  enum { CFB_E, CFB_D, CFB_EF, CFB_DF, OFB, CTR };
  struct row {
    const char *what;
    int op;
    block_fn_t fn;
    toy_key *key;
    stream_mode_ctx_t *ctx;
    uint64_t len;
    bool null_io;
    crypto_status_t want;
  } rows[] = {
      {"cfb null ctx", CFB_E, toy_encrypt, &k16, nullptr, 4, false, CRYPTO_ERR_BAD_ARG},
      {"cfb null fn", CFB_D, nullptr, &k16, &cfb, 4, false, CRYPTO_ERR_BAD_ARG},
      {"cfb never initialised", CFB_E, toy_encrypt, &k16, &fresh, 4, false, CRYPTO_ERR_BAD_ARG},
      {"cfb null key", CFB_E, toy_encrypt, nullptr, &cfb, 4, false, CRYPTO_ERR_BAD_ARG},
      {"cfb locked", CFB_EF, toy_encrypt, &k16, &locked, 4, false, CRYPTO_ERR_BAD_ARG},
      {"cfb locked beats wrong block", CFB_E, toy_encrypt, &k8, &locked, 4, false,
       CRYPTO_ERR_BAD_ARG},
      {"cfb key block 8", CFB_E, toy_encrypt, &k8, &cfb, 4, false, CRYPTO_ERR_CONTEXT},
      {"cfb key block 0", CFB_DF, toy_encrypt, &k0, &cfb, 4, false, CRYPTO_ERR_CONTEXT},
      {"cfb key block 65", CFB_E, toy_encrypt, &k65, &cfb, 4, false, CRYPTO_ERR_CONTEXT},
      {"cfb null io", CFB_E, toy_encrypt, &k16, &cfb, 4, true, CRYPTO_ERR_BAD_ARG},
      {"dstu cfb partial segment", CFB_E, toy_encrypt, &k16, &cfbd, 6, false,
       CRYPTO_ERR_BAD_ARG},
      {"dstu cfb final above segment", CFB_DF, toy_encrypt, &k16, &cfbd, 5, false,
       CRYPTO_ERR_BAD_ARG},
      {"ofb null fn", OFB, nullptr, &k16, &ofb, 4, false, CRYPTO_ERR_BAD_ARG},
      {"ofb null key", OFB, toy_encrypt, nullptr, &ofb, 4, false, CRYPTO_ERR_BAD_ARG},
      {"ofb null ctx", OFB, toy_encrypt, &k16, nullptr, 4, false, CRYPTO_ERR_BAD_ARG},
      {"ofb key block 8", OFB, toy_encrypt, &k8, &ofb, 4, false, CRYPTO_ERR_CONTEXT},
      {"ofb key block 65", OFB, toy_encrypt, &k65, &ofb, 4, false, CRYPTO_ERR_CONTEXT},
      {"ofb null io", OFB, toy_encrypt, &k16, &ofb, 4, true, CRYPTO_ERR_BAD_ARG},
      {"ctr null fn", CTR, nullptr, &k16, &ctr, 4, false, CRYPTO_ERR_BAD_ARG},
      {"ctr null key", CTR, toy_encrypt, nullptr, &ctr, 4, false, CRYPTO_ERR_BAD_ARG},
      {"ctr null ctx", CTR, toy_encrypt, &k16, nullptr, 4, false, CRYPTO_ERR_BAD_ARG},
      {"ctr key block 0", CTR, toy_encrypt, &k0, &ctr, 4, false, CRYPTO_ERR_CONTEXT},
      {"ctr key block 8", CTR, toy_encrypt, &k8, &ctr, 4, false, CRYPTO_ERR_CONTEXT},
      {"ctr unknown stored rule", CTR, toy_encrypt, &k16, &bad_rule, 4, false,
       CRYPTO_ERR_BAD_ARG},
      {"ctr null io", CTR, toy_encrypt, &k16, &ctr, 4, true, CRYPTO_ERR_BAD_ARG},
  };
  for (auto &r : rows) {
    uint8_t out[16];
    memset(out, 0xCD, sizeof out);
    stream_mode_ctx_t before;
    if (r.ctx) memcpy(&before, r.ctx, sizeof before);
    k16.calls = k8.calls = k0.calls = k65.calls = 0;
    const uint8_t *i = r.null_io ? nullptr : in;
    uint8_t *o = r.null_io ? nullptr : out;
    crypto_status_t rc = CRYPTO_OK;
    switch (r.op) {
      case CFB_E: rc = cfb_encrypt(r.fn, r.key, r.ctx, i, r.len, o); break;
      case CFB_D: rc = cfb_decrypt(r.fn, r.key, r.ctx, i, r.len, o); break;
      case CFB_EF: rc = cfb_encrypt_final(r.fn, r.key, r.ctx, i, r.len, o); break;
      case CFB_DF: rc = cfb_decrypt_final(r.fn, r.key, r.ctx, i, r.len, o); break;
      case OFB: rc = ofb_crypt(r.fn, r.key, r.ctx, i, r.len, o); break;
      case CTR: rc = ctr_crypt(r.fn, r.key, r.ctx, i, r.len, o); break;
    }
    EXPECT_EQ(rc, r.want) << r.what;
    for (uint8_t b : out) ASSERT_EQ(b, 0xCD) << r.what;
    if (r.ctx) {
      EXPECT_EQ(memcmp(&before, r.ctx, sizeof before), 0) << r.what;
    }
    EXPECT_EQ(k16.calls + k8.calls + k0.calls + k65.calls, 0) << r.what;
  }
}

TEST(StreamModes, ZeroLengthCallsTouchNothing) {
  const uint8_t iv[16] = {9};
  toy_key k = make_toy(16);
  stream_mode_ctx_t ctxs[4];
  ASSERT_EQ(cfb_init(&ctxs[0], 16, iv, 16, MODE_VARIANT_NIST), CRYPTO_OK);
  ASSERT_EQ(cfb_init(&ctxs[1], 16, iv, 8, MODE_VARIANT_DSTU7624), CRYPTO_OK);
  ASSERT_EQ(ofb_init(&ctxs[2], 16, iv), CRYPTO_OK);
  ASSERT_EQ(ctr_init(&ctxs[3], 16, iv, CTR_RULE_DSTU7624), CRYPTO_OK);
  stream_mode_ctx_t before[4];
  memcpy(before, ctxs, sizeof ctxs);
  EXPECT_EQ(cfb_encrypt(toy_encrypt, &k, &ctxs[0], nullptr, 0, nullptr), CRYPTO_OK);
  EXPECT_EQ(cfb_decrypt(toy_encrypt, &k, &ctxs[1], nullptr, 0, nullptr), CRYPTO_OK);
  EXPECT_EQ(ofb_crypt(toy_encrypt, &k, &ctxs[2], nullptr, 0, nullptr), CRYPTO_OK);
  EXPECT_EQ(ctr_crypt(toy_encrypt, &k, &ctxs[3], nullptr, 0, nullptr), CRYPTO_OK);
  EXPECT_EQ(memcmp(before, ctxs, sizeof ctxs), 0);
  EXPECT_EQ(k.calls, 0);
  // A zero-length final does no work but still ends the message.
  EXPECT_EQ(cfb_encrypt_final(toy_encrypt, &k, &ctxs[1], nullptr, 0, nullptr), CRYPTO_OK);
  EXPECT_EQ(k.calls, 0);
  EXPECT_EQ(ctxs[1].locked, 1u);
}

}  // namespace

namespace {

// A "cipher" that knows only the blocks the external engine encrypted for a
// case; any other input means the counter went astray.
struct lookup_key {
  uint64_t block_size;
  const gost_ctr_case *c;
};

crypto_status_t lookup_block(void *key_ctx, const uint8_t *in, uint8_t *out) {
  const lookup_key *k = (const lookup_key *)key_ctx;
  for (unsigned i = 0; i < k->c->count; i++) {
    const bytes from = unhex(k->c->blocks[i].in);
    if (memcmp(from.data(), in, 8) == 0) {
      const bytes to = unhex(k->c->blocks[i].out);
      memcpy(out, to.data(), 8);
      return CRYPTO_OK;
    }
  }
  return CRYPTO_ERR_CALLBACK;
}

TEST(StreamModes, GostCounterRuleMatchesTheGostEngineGamma) {
  for (const auto &c : GOST_CTR_CASES) {
    lookup_key key{8, &c};
    const bytes iv = unhex(c.iv), gamma = unhex(c.gamma);
    stream_mode_ctx_t ctx;
    ASSERT_EQ(ctr_init(&ctx, 8, iv.data(), CTR_RULE_GOST28147), CRYPTO_OK);
    bytes out(gamma.size(), 0);
    ASSERT_EQ(ctr_crypt(lookup_block, &key, &ctx, out.data(), out.size(), out.data()), CRYPTO_OK)
        << c.name;
    EXPECT_EQ(out, gamma) << c.name;
  }
}

}  // namespace

namespace {

// Same idea for the DSTU 7624 forms on 16-, 32- and 64-byte blocks.
struct dstu_lookup_key {
  uint64_t block_size;
  const dstu_mode_case *c;
};

crypto_status_t dstu_lookup_block(void *key_ctx, const uint8_t *in, uint8_t *out) {
  const dstu_lookup_key *k = (const dstu_lookup_key *)key_ctx;
  for (unsigned i = 0; i < k->c->count; i++) {
    const bytes from = unhex(k->c->blocks[i].in);
    if (memcmp(from.data(), in, k->block_size) == 0) {
      const bytes to = unhex(k->c->blocks[i].out);
      memcpy(out, to.data(), k->block_size);
      return CRYPTO_OK;
    }
  }
  return CRYPTO_ERR_CALLBACK;
}

TEST(StreamModes, DstuFormsMatchBouncyCastleKalyna) {
  for (const auto &c : DSTU_MODE_CASES) {
    dstu_lookup_key key{c.block, &c};
    const bytes iv = unhex(c.iv), pt = unhex(c.pt), ct = unhex(c.ct);
    const bool is_ctr = strcmp(c.mode, "ctr") == 0;
    stream_mode_ctx_t ctx;
    if (is_ctr) {
      ASSERT_EQ(ctr_init(&ctx, c.block, iv.data(), CTR_RULE_DSTU7624), CRYPTO_OK);
    } else {
      ASSERT_EQ(cfb_init(&ctx, c.block, iv.data(), c.block, MODE_VARIANT_DSTU7624), CRYPTO_OK);
    }
    bytes out(pt.size());
    const crypto_status_t rc =
        is_ctr ? ctr_crypt(dstu_lookup_block, &key, &ctx, pt.data(), pt.size(), out.data())
               : cfb_encrypt(dstu_lookup_block, &key, &ctx, pt.data(), pt.size(), out.data());
    ASSERT_EQ(rc, CRYPTO_OK) << c.mode << " block " << c.block;
    EXPECT_EQ(out, ct) << c.mode << " block " << c.block;
    if (!is_ctr) {
      ASSERT_EQ(cfb_init(&ctx, c.block, iv.data(), c.block, MODE_VARIANT_DSTU7624), CRYPTO_OK);
      ASSERT_EQ(cfb_decrypt(dstu_lookup_block, &key, &ctx, ct.data(), ct.size(), out.data()),
                CRYPTO_OK);
      EXPECT_EQ(out, pt) << "cfb decrypt block " << c.block;
    }
  }
}

}  // namespace
