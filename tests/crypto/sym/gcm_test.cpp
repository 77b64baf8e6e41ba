// GCM and GMAC: CAVP gcmEncryptExtIV/gcmDecrypt and openssl GMAC through
// the AES bindings in uneven pieces; the inc32 counter, tag lengths, the
// DSTU form's closing rules and refusals, and every status code.
#include <gtest/gtest.h>
#include <string.h>

#include "aead_test_util.h"
#include "aes_paths.h"
#include "crypto/sym/aes_aead.h"
#include "crypto/sym/gcm.h"
#include "vectors/dstu_partial_vectors.h"
#include "vectors/gost_vectors.h"
#include "vectors/nist_aead_vectors.h"

using aeadtest::aes_key;
using aeadtest::hex;
using aeadtest::make_table;
using aeadtest::pieces;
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

// Feeds AAD and data in the given piece sizes; in place when asked.
struct gcm_run {
  crypto_status_t rc;
  bytes out;
  bytes tag;
};

gcm_run aes_gcm_encrypt_run(aes_ctx_t *key, const bytes &iv, const bytes &aad, const bytes &pt,
                            size_t tag_len, std::initializer_list<size_t> split, bool in_place,
                            block_fn_t fn = nullptr) {
  gcm_ctx_t ctx;
  gcm_run r{aes_gcm_init(&ctx, fn, key, iv.data(), iv.size()), pt, bytes(tag_len)};
  if (r.rc) return r;
  size_t off = 0;
  for (size_t n : pieces(aad.size(), split)) {
    if ((r.rc = aes_gcm_aad(&ctx, fn, key, aad.data() + off, n))) return r;
    off += n;
  }
  off = 0;
  bytes src = pt;
  for (size_t n : pieces(pt.size(), split)) {
    const uint8_t *in = in_place ? r.out.data() + off : src.data() + off;
    if ((r.rc = aes_gcm_encrypt(&ctx, fn, key, in, n, r.out.data() + off))) return r;
    off += n;
  }
  r.rc = aes_gcm_encrypt_final(&ctx, fn, key, r.tag.data(), tag_len);
  return r;
}

gcm_run aes_gcm_decrypt_run(aes_ctx_t *key, const bytes &iv, const bytes &aad, const bytes &ct,
                            const bytes &tag, std::initializer_list<size_t> split,
                            block_fn_t fn = nullptr) {
  gcm_ctx_t ctx;
  gcm_run r{aes_gcm_init(&ctx, fn, key, iv.data(), iv.size()), ct, tag};
  if (r.rc) return r;
  size_t off = 0;
  for (size_t n : pieces(aad.size(), split)) {
    if ((r.rc = aes_gcm_aad(&ctx, fn, key, aad.data() + off, n))) return r;
    off += n;
  }
  off = 0;
  for (size_t n : pieces(ct.size(), split)) {
    if ((r.rc = aes_gcm_decrypt(&ctx, fn, key, r.out.data() + off, n, r.out.data() + off)))
      return r;
    off += n;
  }
  r.rc = aes_gcm_decrypt_final(&ctx, fn, key, tag.data(), tag.size());
  return r;
}

TEST(GcmNist, CavpEncryptInPieces) {
  for (size_t i = 0; i < std::size(kGcmEncrypt); i++) {
    const gcm_vector &v = kGcmEncrypt[i];
    aes_ctx_t key = aes_key(v.key);
    const bytes iv = unhex(v.iv), aad = unhex(v.aad), pt = unhex(v.pt), tag = unhex(v.tag);
    int k = 0;
    for (const auto &path : aespaths::all()) {
      for (auto split : {std::initializer_list<size_t>{1000}, {1}, {7, 16, 3}, {16}}) {
        gcm_run r =
            aes_gcm_encrypt_run(&key, iv, aad, pt, tag.size(), split, (k++ & 1) != 0, path.enc);
        ASSERT_EQ(CRYPTO_OK, r.rc) << i << " " << path.name;
        EXPECT_EQ(v.ct, hex(r.out)) << i << " " << path.name;
        EXPECT_EQ(v.tag, hex(r.tag)) << i << " " << path.name;
      }
    }
  }
}

TEST(GcmNist, CavpDecryptAcceptsAuthenticAndRefusesForged) {
  size_t pass = 0, fail = 0;
  for (size_t i = 0; i < std::size(kGcmDecrypt); i++) {
    const gcm_vector &v = kGcmDecrypt[i];
    aes_ctx_t key = aes_key(v.key);
    const bytes iv = unhex(v.iv), aad = unhex(v.aad), ct = unhex(v.ct), tag = unhex(v.tag);
    for (const auto &path : aespaths::all()) {
      for (auto split : {std::initializer_list<size_t>{1000}, {5, 11}}) {
        gcm_run r = aes_gcm_decrypt_run(&key, iv, aad, ct, tag, split, path.enc);
        if (v.pass) {
          ASSERT_EQ(CRYPTO_OK, r.rc) << i << " " << path.name;
          EXPECT_EQ(v.pt, hex(r.out)) << i << " " << path.name;
        } else {
          EXPECT_EQ(CRYPTO_ERR_TAG, r.rc) << i << " " << path.name;
        }
      }
    }
    (v.pass ? pass : fail)++;
  }
  EXPECT_GT(pass, 50u);
  EXPECT_GT(fail, 50u);
}

// GMAC as the engine runs it: the message as AAD, the tag from the
// encryption final; against openssl mac GMAC, IVs of 8, 12, 16, 60 bytes.
TEST(GcmNist, GmacMatchesOpenssl) {
  for (const gmac_vector &v : kGmacOpenssl) {
    aes_ctx_t key = aes_key(v.key);
    const bytes iv = unhex(v.iv), msg = unhex(v.msg);
    for (const auto &path : aespaths::all()) {
      gcm_run r = aes_gcm_encrypt_run(&key, iv, msg, bytes(), 16, {3, 13}, false, path.enc);
      ASSERT_EQ(CRYPTO_OK, r.rc);
      EXPECT_EQ(v.tag, hex(r.tag)) << v.msg << " " << path.name;
    }
  }
}

TEST(GcmNist, TagLengthsAndTruncation) {
  const gcm_vector &v = kGcmEncrypt[0];
  aes_ctx_t key = aes_key(v.key);
  const bytes iv = unhex(v.iv), aad = unhex(v.aad), pt = unhex(v.pt);
  gcm_run full = aes_gcm_encrypt_run(&key, iv, aad, pt, 16, {100}, false);
  ASSERT_EQ(CRYPTO_OK, full.rc);
  for (size_t t = 4; t <= 16; t++) {
    gcm_run r = aes_gcm_encrypt_run(&key, iv, aad, pt, t, {100}, false);
    ASSERT_EQ(CRYPTO_OK, r.rc) << t;
    EXPECT_EQ(hex(full.tag).substr(0, 2 * t), hex(r.tag));
    EXPECT_EQ(CRYPTO_OK, aes_gcm_decrypt_run(&key, iv, aad, r.out, r.tag, {100}).rc);
  }
  for (size_t t : {0u, 3u, 17u}) {
    gcm_ctx_t ctx;
    uint8_t tag[32];
    ASSERT_EQ(CRYPTO_OK, aes_gcm_init(&ctx, nullptr, &key, iv.data(), iv.size()));
    EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_gcm_encrypt_final(&ctx, nullptr, &key, tag, t)) << t;
    EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_gcm_decrypt_final(&ctx, nullptr, &key, tag, t)) << t;
  }
}

// inc32 touches only the last four bytes: with the identity cipher the
// keystream is the counter itself. An IV hashed to J0 cannot be chosen, so
// J0 ending in FF FF FF FF comes from a 12-byte IV... which always ends in
// 00 00 00 01; the counter area is set directly instead.
TEST(GcmNist, CounterIncrementsOnlyItsLastFourBytes) {
  toy_key key = make_toy(16);
  gcm_ctx_t ctx;
  const uint8_t iv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF};
  ASSERT_EQ(CRYPTO_OK, gcm_init(&ctx, identity_block, &key, MODE_VARIANT_NIST, iv, 12));
  memset(ctx.ctr.nist.counter + 12, 0xFF, 4);
  uint8_t z[32] = {0}, out[32];
  ASSERT_EQ(CRYPTO_OK, gcm_encrypt_update(&ctx, identity_block, &key, z, 32, out));
  EXPECT_EQ("0102030405060708090a0bff00000000", hex(out, 16));
  EXPECT_EQ("0102030405060708090a0bff00000001", hex(out + 16, 16));
}

TEST(GcmNist, EmptyMessageTagIsEncryptedJ0) {
  aes_ctx_t key = aes_key("000102030405060708090a0b0c0d0e0f");
  const uint8_t iv[12] = {9, 8, 7};
  uint8_t j0[16] = {9, 8, 7}, want[16], tag[16];
  j0[15] = 1;
  aes_encrypt_block(&key, j0, want);
  gcm_ctx_t ctx;
  ASSERT_EQ(CRYPTO_OK, aes_gcm_init(&ctx, nullptr, &key, iv, 12));
  ASSERT_EQ(CRYPTO_OK, aes_gcm_encrypt_final(&ctx, nullptr, &key, tag, 16));
  EXPECT_EQ(hex(want, 16), hex(tag, 16));
}

TEST(GcmNist, PhasesAndStatusCodes) {
  aes_ctx_t key = aes_key("000102030405060708090a0b0c0d0e0f");
  toy_key k8 = make_toy(8), k32 = make_toy(32), k16 = make_toy(16);
  const uint8_t iv[12] = {0};
  uint8_t buf[32] = {0}, tag[16];
  gcm_ctx_t ctx;
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_init_key(nullptr, toy_encrypt, &k16, 0));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_init_key(&ctx, nullptr, &k16, 0));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_init_key(&ctx, toy_encrypt, nullptr, 0));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_init_key(&ctx, toy_encrypt, &k8, 0));    // block not 16
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_init_key(&ctx, toy_encrypt, &k32, 0));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_init_key(&ctx, toy_encrypt, &k8, 1));    // DSTU: 16/32/64
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_init_key(&ctx, toy_encrypt, &k16, 2));   // unknown variant
  ASSERT_EQ(CRYPTO_OK, gcm_init_key(&ctx, toy_encrypt, &k16, 0));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_set_iv(&ctx, toy_encrypt, &k16, nullptr, 12));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_set_iv(&ctx, toy_encrypt, &k16, iv, 0));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, gcm_set_iv(&ctx, toy_encrypt, &k32, iv, 12));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_reset(&ctx, toy_encrypt, &k16));  // NIST form

  ASSERT_EQ(CRYPTO_OK, aes_gcm_init(&ctx, nullptr, &key, iv, 12));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, aes_gcm_aad(&ctx, toy_encrypt, &k32, buf, 1));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_gcm_aad(&ctx, nullptr, &key, nullptr, 1));
  EXPECT_EQ(CRYPTO_OK, aes_gcm_aad(&ctx, nullptr, &key, buf, 5));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_gcm_encrypt(&ctx, nullptr, &key, buf, 1, nullptr));
  EXPECT_EQ(CRYPTO_OK, aes_gcm_encrypt(&ctx, nullptr, &key, buf, 0, buf));  // closes the AAD
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_gcm_aad(&ctx, nullptr, &key, buf, 1));   // AAD after data
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_gcm_encrypt_final(&ctx, nullptr, &key, nullptr, 16));
  EXPECT_EQ(CRYPTO_OK, aes_gcm_encrypt_final(&ctx, nullptr, &key, tag, 16));
  EXPECT_EQ(0u, ctx.block);  // wiped
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_gcm_encrypt(&ctx, nullptr, &key, buf, 1, buf));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_gcm_encrypt_final(&ctx, nullptr, &key, tag, 16));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_gcm_aad(&ctx, nullptr, &key, buf, 1));

  // A failed check wipes too: no second try against the same context.
  ASSERT_EQ(CRYPTO_OK, aes_gcm_init(&ctx, nullptr, &key, iv, 12));
  tag[0] ^= 1;
  EXPECT_EQ(CRYPTO_ERR_TAG, aes_gcm_decrypt_final(&ctx, nullptr, &key, tag, 16));
  EXPECT_EQ(0u, ctx.block);
}

TEST(GcmNist, FailingBlockFunctionIsPassedThrough) {
  const uint8_t iv[12] = {0};
  uint8_t buf[40] = {0}, tag[16];
  for (int fail_at = 1; fail_at <= 5; fail_at++) {
    toy_key key = make_toy(16, fail_at, 0xD0);
    gcm_ctx_t ctx;
    crypto_status_t rc = gcm_init(&ctx, toy_encrypt, &key, 0, iv, 12);
    if (rc == CRYPTO_OK) rc = gcm_encrypt_update(&ctx, toy_encrypt, &key, buf, 40, buf);
    if (rc == CRYPTO_OK) rc = gcm_encrypt_final(&ctx, toy_encrypt, &key, tag, 16);
    EXPECT_EQ(0xD0, rc) << fail_at;
  }
}

// DSTU form against Bouncy Castle's Kalyna GCM over whole blocks, replayed
// through the table of the blocks its engine was asked for.
TEST(GcmDstu, MatchesBouncyCastleOnWholeBlocks) {
  for (size_t i = 0; i < std::size(kDstuGcm); i++) {
    const dstu_aead_case &c = kDstuGcm[i];
    const bytes iv = unhex(c.iv), aad = unhex(c.aad), pt = unhex(c.pt), want = unhex(c.out);
    for (auto split : {std::initializer_list<size_t>{1000}, {1}, {5, 27}}) {
      table_key key = make_table(c.block, c.blocks, c.count);
      gcm_ctx_t ctx;
      ASSERT_EQ(CRYPTO_OK, gcm_init(&ctx, table_block, &key, MODE_VARIANT_DSTU7624, iv.data(), iv.size()));
      size_t off = 0;
      for (size_t n : pieces(aad.size(), split)) {
        ASSERT_EQ(CRYPTO_OK, gcm_update_aad(&ctx, table_block, &key, aad.data() + off, n));
        off += n;
      }
      bytes ct = pt;
      off = 0;
      for (size_t n : pieces(pt.size(), split)) {
        ASSERT_EQ(CRYPTO_OK, gcm_encrypt_update(&ctx, table_block, &key, ct.data() + off, n, ct.data() + off));
        off += n;
      }
      bytes tag(c.tag_len);
      ASSERT_EQ(CRYPTO_OK, gcm_encrypt_final(&ctx, table_block, &key, tag.data(), c.tag_len)) << i;
      EXPECT_EQ(c.out, hex(ct) + hex(tag)) << i;
      EXPECT_EQ(0, key.misses) << i;

      // And back, in place.
      ASSERT_EQ(CRYPTO_OK, gcm_init(&ctx, table_block, &key, MODE_VARIANT_DSTU7624, iv.data(), iv.size()));
      ASSERT_EQ(CRYPTO_OK, gcm_update_aad(&ctx, table_block, &key, aad.data(), aad.size()));
      ASSERT_EQ(CRYPTO_OK, gcm_decrypt_update(&ctx, table_block, &key, ct.data(), ct.size(), ct.data()));
      EXPECT_EQ(CRYPTO_OK, gcm_decrypt_final(&ctx, table_block, &key, tag.data(), c.tag_len));
      EXPECT_EQ(c.pt, hex(ct));
    }
  }
}

// Kalyna GMAC as the engine runs it: the message as AAD, the tag from the
// encryption final; also through gmac_update after gcm_reset, which needs
// no IV and reuses H.
TEST(GcmDstu, GmacMatchesBouncyCastle) {
  for (size_t i = 0; i < std::size(kDstuGmac); i++) {
    const dstu_aead_case &c = kDstuGmac[i];
    const bytes iv = unhex(c.iv), msg = unhex(c.aad);
    table_key key = make_table(c.block, c.blocks, c.count);
    gcm_ctx_t ctx;
    ASSERT_EQ(CRYPTO_OK, gcm_init(&ctx, table_block, &key, MODE_VARIANT_DSTU7624, iv.data(), iv.size()));
    ASSERT_EQ(CRYPTO_OK, gcm_update_aad(&ctx, table_block, &key, msg.data(), msg.size()));
    bytes tag(c.tag_len);
    ASSERT_EQ(CRYPTO_OK, gcm_encrypt_final(&ctx, table_block, &key, tag.data(), c.tag_len));
    EXPECT_EQ(c.out, hex(tag)) << i;
    EXPECT_EQ(0, key.misses);

    ASSERT_EQ(CRYPTO_OK, gcm_init_key(&ctx, table_block, &key, MODE_VARIANT_DSTU7624));
    ASSERT_EQ(CRYPTO_OK, gcm_reset(&ctx, table_block, &key));
    ASSERT_EQ(CRYPTO_OK, gcm_update_aad(&ctx, table_block, &key, msg.data(), msg.size()));
    ASSERT_EQ(CRYPTO_OK, gcm_decrypt_final(&ctx, table_block, &key, tag.data(), c.tag_len)) << i;
  }
}

// Partial AAD and data blocks (closed with 0x80 and zeros), worked from
// DSTU 7624:2014 by the generator's model over the toy cipher.
TEST(GcmDstu, PartialBlocksMatchDstu7624) {
  for (size_t i = 0; i < std::size(kDstuGcmPartial); i++) {
    const dstu_toy_case &c = kDstuGcmPartial[i];
    const bytes iv = unhex(c.iv), aad = unhex(c.aad), pt = unhex(c.pt);
    for (auto split : {std::initializer_list<size_t>{1000}, {1}, {3, 20}}) {
      toy_key key = make_toy(c.block);
      gcm_ctx_t ctx;
      ASSERT_EQ(CRYPTO_OK, gcm_init(&ctx, toy_encrypt, &key, MODE_VARIANT_DSTU7624, iv.data(), iv.size()));
      size_t off = 0;
      for (size_t n : pieces(aad.size(), split)) {
        ASSERT_EQ(CRYPTO_OK, gcm_update_aad(&ctx, toy_encrypt, &key, aad.data() + off, n));
        off += n;
      }
      bytes ct(pt.size());
      off = 0;
      for (size_t n : pieces(pt.size(), split)) {
        ASSERT_EQ(CRYPTO_OK, gcm_encrypt_update(&ctx, toy_encrypt, &key, pt.data() + off, n, ct.data() + off));
        off += n;
      }
      bytes tag(c.tag_len);
      ASSERT_EQ(CRYPTO_OK, gcm_encrypt_final(&ctx, toy_encrypt, &key, tag.data(), c.tag_len)) << i;
      EXPECT_EQ(c.out, hex(ct) + hex(tag)) << i;

      ASSERT_EQ(CRYPTO_OK, gcm_init(&ctx, toy_encrypt, &key, MODE_VARIANT_DSTU7624, iv.data(), iv.size()));
      ASSERT_EQ(CRYPTO_OK, gcm_update_aad(&ctx, toy_encrypt, &key, aad.data(), aad.size()));
      bytes back(pt.size());
      ASSERT_EQ(CRYPTO_OK, gcm_decrypt_update(&ctx, toy_encrypt, &key, ct.data(), ct.size(), back.data()));
      tag[0] ^= 0x40;
      EXPECT_EQ(CRYPTO_ERR_TAG, gcm_decrypt_final(&ctx, toy_encrypt, &key, tag.data(), c.tag_len));
      EXPECT_EQ(c.pt, hex(back));
    }
  }
}

// Over no AAD and no data the tag would be E(0) = H, the hash key: both
// finals refuse, and the context stays usable.
TEST(GcmDstu, EmptyMessageIsRefused) {
  for (uint64_t b : {16u, 32u, 64u}) {
    toy_key key = make_toy(b);
    uint8_t iv[64] = {1}, tag[64], h[64], z[64] = {0};
    gcm_ctx_t ctx;
    ASSERT_EQ(CRYPTO_OK, gcm_init(&ctx, toy_encrypt, &key, MODE_VARIANT_DSTU7624, iv, b));
    EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_encrypt_final(&ctx, toy_encrypt, &key, tag, b));
    EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_decrypt_final(&ctx, toy_encrypt, &key, tag, b));
    // A zero-length data call changes nothing about that.
    ASSERT_EQ(CRYPTO_OK, gcm_encrypt_update(&ctx, toy_encrypt, &key, nullptr, 0, nullptr));
    EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_encrypt_final(&ctx, toy_encrypt, &key, tag, b));
    // After gcm_reset too.
    ASSERT_EQ(CRYPTO_OK, gcm_reset(&ctx, toy_encrypt, &key));
    EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_encrypt_final(&ctx, toy_encrypt, &key, tag, b));
    // One byte is enough to be served, and the tag is then not H.
    ASSERT_EQ(CRYPTO_OK, gcm_update_aad(&ctx, toy_encrypt, &key, z, 1));
    ASSERT_EQ(CRYPTO_OK, gcm_encrypt_final(&ctx, toy_encrypt, &key, tag, b));
    toy_encrypt(&key, z, h);
    EXPECT_NE(hex(h, b), hex(tag, b));
  }
}

TEST(GcmDstu, ParametersAndPhases) {
  toy_key k32 = make_toy(32), k16 = make_toy(16);
  uint8_t iv[64] = {0}, buf[64] = {0}, tag[64];
  gcm_ctx_t ctx;
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_init(&ctx, toy_encrypt, &k32, MODE_VARIANT_DSTU7624, iv, 16));
  ASSERT_EQ(CRYPTO_OK, gcm_init(&ctx, toy_encrypt, &k32, MODE_VARIANT_DSTU7624, iv, 32));
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, gcm_update_aad(&ctx, toy_encrypt, &k16, buf, 1));
  ASSERT_EQ(CRYPTO_OK, gcm_update_aad(&ctx, toy_encrypt, &k32, buf, 1));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_encrypt_final(&ctx, toy_encrypt, &k32, tag, 7));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_encrypt_final(&ctx, toy_encrypt, &k32, tag, 33));
  for (uint64_t t = 8; t <= 32; t++) {
    gcm_ctx_t c2 = ctx;
    EXPECT_EQ(CRYPTO_OK, gcm_encrypt_final(&c2, toy_encrypt, &k32, tag, t)) << t;
  }
  // After gcm_reset: no encryption or decryption until a new IV; GMAC data
  // and AAD are fine.
  ASSERT_EQ(CRYPTO_OK, gcm_reset(&ctx, toy_encrypt, &k32));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_encrypt_update(&ctx, toy_encrypt, &k32, buf, 1, buf));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_decrypt_update(&ctx, toy_encrypt, &k32, buf, 1, buf));
  EXPECT_EQ(CRYPTO_OK, gcm_update_aad(&ctx, toy_encrypt, &k32, buf, 3));
  EXPECT_EQ(CRYPTO_OK, gmac_update(&ctx, toy_encrypt, &k32, buf, 5));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, gcm_update_aad(&ctx, toy_encrypt, &k32, buf, 1));
  ASSERT_EQ(CRYPTO_OK, gcm_set_iv(&ctx, toy_encrypt, &k32, iv, 32));
  EXPECT_EQ(CRYPTO_OK, gcm_encrypt_update(&ctx, toy_encrypt, &k32, buf, 1, buf));
}

// gmac_update hashes in the data position: the same tag as encrypting
// nothing would give if the data were ciphertext.
TEST(GcmDstu, GmacUpdateEqualsDecryptingTheSameBytes) {
  toy_key key = make_toy(16);
  uint8_t iv[16] = {7};
  const bytes aad = pattern(9, 1), data = pattern(21, 2);
  bytes scratch(21);
  uint8_t t1[16], t2[16];
  gcm_ctx_t a, b;
  ASSERT_EQ(CRYPTO_OK, gcm_init(&a, toy_encrypt, &key, 1, iv, 16));
  ASSERT_EQ(CRYPTO_OK, gcm_update_aad(&a, toy_encrypt, &key, aad.data(), aad.size()));
  ASSERT_EQ(CRYPTO_OK, gmac_update(&a, toy_encrypt, &key, data.data(), data.size()));
  ASSERT_EQ(CRYPTO_OK, gcm_encrypt_final(&a, toy_encrypt, &key, t1, 16));
  ASSERT_EQ(CRYPTO_OK, gcm_init(&b, toy_encrypt, &key, 1, iv, 16));
  ASSERT_EQ(CRYPTO_OK, gcm_update_aad(&b, toy_encrypt, &key, aad.data(), aad.size()));
  ASSERT_EQ(CRYPTO_OK, gcm_decrypt_update(&b, toy_encrypt, &key, data.data(), data.size(), scratch.data()));
  ASSERT_EQ(CRYPTO_OK, gcm_encrypt_final(&b, toy_encrypt, &key, t2, 16));
  EXPECT_EQ(hex(t1, 16), hex(t2, 16));
}

// GHASH on extreme operands (all ones, single top or bottom bits), where
// the carries inside the integer multiplications are largest, against the
// bit-by-bit multiplication of SP 800-38D written out here. The "cipher"
// maps every block to one constant F, so H = E(J0) = F and the tag of one
// AAD block A is ((A * F) ^ L) * F ^ F, L the length block.
void ref_mul(uint8_t *x, const uint8_t *y) {
  uint8_t z[16] = {0}, v[16];
  memcpy(v, y, 16);
  for (int i = 0; i < 128; i++) {
    if ((x[i / 8] >> (7 - i % 8)) & 1)
      for (int j = 0; j < 16; j++) z[j] ^= v[j];
    const bool lsb = v[15] & 1;
    for (int j = 15; j > 0; j--) v[j] = (uint8_t)((v[j] >> 1) | (v[j - 1] << 7));
    v[0] >>= 1;
    if (lsb) v[0] ^= 0xE1;
  }
  memcpy(x, z, 16);
}

struct const_key {
  uint64_t block_size;
  uint8_t f[16];
};
crypto_status_t const_block(void *key_ctx, const uint8_t *, uint8_t *out) {
  memcpy(out, ((const_key *)key_ctx)->f, 16);
  return CRYPTO_OK;
}

TEST(GcmNist, GhashOnExtremeOperands) {
  const char *values[] = {"ffffffffffffffffffffffffffffffff", "80000000000000000000000000000000",
                          "00000000000000000000000000000001", "00000000000000010000000000000000",
                          "7fffffffffffffff8000000000000001", "fffffffffffffffe0000000000000000",
                          "5555555555555555aaaaaaaaaaaaaaaa", "0123456789abcdeffedcba9876543210"};
  for (const char *fh : values) {
    for (const char *ah : values) {
      const_key key{16, {}};
      memcpy(key.f, unhex(fh).data(), 16);
      const bytes a = unhex(ah);
      uint8_t want[16];
      memcpy(want, a.data(), 16);
      ref_mul(want, key.f);
      want[7] ^= 128;  // AAD length 128 bits, big-endian in bytes 0..7
      ref_mul(want, key.f);
      for (int i = 0; i < 16; i++) want[i] ^= key.f[i];

      const uint8_t iv[12] = {0};
      uint8_t tag[16];
      gcm_ctx_t ctx;
      ASSERT_EQ(CRYPTO_OK, gcm_init(&ctx, const_block, &key, MODE_VARIANT_NIST, iv, 12));
      ASSERT_EQ(CRYPTO_OK, gcm_update_aad(&ctx, const_block, &key, a.data(), 16));
      ASSERT_EQ(CRYPTO_OK, gcm_encrypt_final(&ctx, const_block, &key, tag, 16));
      EXPECT_EQ(hex(want, 16), hex(tag, 16)) << fh << " " << ah;
    }
  }
}

}  // namespace
