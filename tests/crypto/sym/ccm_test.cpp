// CCM: CAVP DVPT/VADT/VNT/VPT/VTT through the AES bindings in uneven
// pieces, the length and parameter rules of both forms, the DSTU header
// formatting read off an identity cipher, and every status code.
#include <gtest/gtest.h>
#include <string.h>

#include "aead_test_util.h"
#include "aes_paths.h"
#include "crypto/sym/aes_aead.h"
#include "crypto/sym/ccm.h"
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

struct ccm_out {
  crypto_status_t rc;
  bytes out;
  bytes tag;
};

ccm_out aes_ccm_run(bool encrypt, aes_ctx_t *key, const bytes &nonce, const bytes &aad,
                    const bytes &in, const bytes &tag_in, size_t tag_len,
                    std::initializer_list<size_t> split, block_fn_t fn = nullptr) {
  ccm_ctx_t ctx;
  ccm_out r{aes_ccm_init(&ctx, fn, key, nonce.data(), nonce.size(), aad.size(), in.size(),
                         tag_len),
            in, encrypt ? bytes(tag_len) : tag_in};
  if (r.rc) return r;
  size_t off = 0;
  for (size_t n : pieces(aad.size(), split)) {
    if ((r.rc = aes_ccm_aad(&ctx, fn, key, aad.data() + off, n))) return r;
    off += n;
  }
  off = 0;
  for (size_t n : pieces(in.size(), split)) {
    uint8_t *p = r.out.data() + off;
    r.rc = encrypt ? aes_ccm_encrypt(&ctx, fn, key, p, n, p)
                   : aes_ccm_decrypt(&ctx, fn, key, p, n, p);
    if (r.rc) return r;
    off += n;
  }
  r.rc = encrypt ? aes_ccm_encrypt_final(&ctx, fn, key, r.tag.data(), tag_len)
                 : aes_ccm_decrypt_final(&ctx, fn, key, r.tag.data(), tag_len);
  return r;
}

TEST(CcmNist, CavpVectorsBothDirectionsInPieces) {
  size_t pass = 0, fail = 0;
  for (size_t i = 0; i < std::size(kCcmCavp); i++) {
    const ccm_vector &v = kCcmCavp[i];
    aes_ctx_t key = aes_key(v.key);
    const bytes nonce = unhex(v.nonce), aad = unhex(v.aad), ct_tag = unhex(v.ct);
    ASSERT_EQ(v.plen + v.tag_len, ct_tag.size()) << i;
    const bytes ct(ct_tag.begin(), ct_tag.begin() + v.plen);
    const bytes tag(ct_tag.begin() + v.plen, ct_tag.end());
    for (const auto &path : aespaths::all()) {
      for (auto split : {std::initializer_list<size_t>{1000}, {1}, {3, 17}}) {
        ccm_out d = aes_ccm_run(false, &key, nonce, aad, ct, tag, v.tag_len, split, path.enc);
        if (!v.pass) {
          EXPECT_EQ(CRYPTO_ERR_TAG, d.rc) << i << " " << path.name;
          continue;
        }
        ASSERT_EQ(CRYPTO_OK, d.rc) << i << " " << path.name;
        EXPECT_EQ(v.payload, hex(d.out)) << i << " " << path.name;
        ccm_out e = aes_ccm_run(true, &key, nonce, aad, unhex(v.payload), bytes(), v.tag_len,
                                split, path.enc);
        ASSERT_EQ(CRYPTO_OK, e.rc) << i << " " << path.name;
        EXPECT_EQ(v.ct, hex(e.out) + hex(e.tag)) << i << " " << path.name;
      }
    }
    (v.pass ? pass : fail)++;
  }
  EXPECT_GT(pass, 300u);
  EXPECT_GT(fail, 40u);
}

TEST(CcmNist, ParameterLimits) {
  aes_ctx_t key = aes_key("000102030405060708090a0b0c0d0e0f");
  const uint8_t nonce[16] = {0};
  ccm_ctx_t ctx;
  struct row {
    uint64_t n, q, aad, payload, t;
    crypto_status_t rc;
  };
  const row rows[] = {
      {7, 0, 0, 1ull << 40, 4, CRYPTO_OK},       // 8-byte length field: no limit
      {7, 8, 0, 16, 16, CRYPTO_OK},              // q equal to 15 - n is accepted
      {7, 7, 0, 16, 16, CRYPTO_ERR_BAD_ARG},     // any other q is not
      {13, 0, 0, 65535, 16, CRYPTO_OK},
      {13, 0, 0, 65536, 16, CRYPTO_ERR_BAD_ARG},  // 2 length bytes
      {12, 0, 0, 1ull << 24, 8, CRYPTO_ERR_BAD_ARG},
      {12, 0, 0, (1ull << 24) - 1, 8, CRYPTO_OK},
      {6, 0, 0, 1, 8, CRYPTO_ERR_BAD_ARG},
      {14, 0, 0, 1, 8, CRYPTO_ERR_BAD_ARG},
      {13, 0, 0, 1, 5, CRYPTO_ERR_BAD_ARG},       // odd tag
      {13, 0, 0, 1, 2, CRYPTO_ERR_BAD_ARG},
      {13, 0, 0, 1, 18, CRYPTO_ERR_BAD_ARG},
      {13, 0, 0, 0, 4, CRYPTO_OK},                // NIST allows an empty payload
  };
  for (const row &r : rows) {
    memset(&ctx, 0x5A, sizeof ctx);
    EXPECT_EQ(r.rc, ccm_init(&ctx, aes_encrypt_block, &key, MODE_VARIANT_NIST, nonce, r.n, r.q,
                             r.aad, r.payload, r.t))
        << r.n << " " << r.payload << " " << r.t;
    if (r.rc != CRYPTO_OK) {
      EXPECT_EQ(0x5A5A5A5A5A5A5A5Aull, ctx.block);  // untouched
    }
  }
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, ccm_init(&ctx, aes_encrypt_block, &key, 2, nonce, 13, 0, 0, 1, 8));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, ccm_init(nullptr, aes_encrypt_block, &key, 0, nonce, 13, 0, 0, 1, 8));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, ccm_init(&ctx, nullptr, &key, 0, nonce, 13, 0, 0, 1, 8));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, ccm_init(&ctx, aes_encrypt_block, nullptr, 0, nonce, 13, 0, 0, 1, 8));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, ccm_init(&ctx, aes_encrypt_block, &key, 0, nullptr, 13, 0, 0, 1, 8));
}

TEST(CcmDstu, ParameterLimits) {
  const uint8_t nonce[64] = {0};
  ccm_ctx_t ctx;
  struct row {
    uint64_t b, n, q, aad, payload, t;
    crypto_status_t rc;
  };
  const row rows[] = {
      {16, 16, 4, 0, 20, 8, CRYPTO_OK},
      {16, 16, 4, 0, 20, 16, CRYPTO_OK},
      {16, 16, 4, 0, 20, 32, CRYPTO_ERR_BAD_ARG},  // tag above the block
      {16, 16, 4, 0, 0, 8, CRYPTO_ERR_BAD_ARG},    // empty payload
      {16, 16, 4, 0, 20, 12, CRYPTO_ERR_BAD_ARG},  // tag not in the list
      {16, 12, 4, 0, 20, 8, CRYPTO_ERR_BAD_ARG},   // nonce not one block
      {16, 16, 0, 0, 20, 8, CRYPTO_ERR_BAD_ARG},
      {16, 16, 16, 0, 20, 8, CRYPTO_ERR_BAD_ARG},
      {16, 16, 15, 0, 20, 8, CRYPTO_OK},
      {16, 16, 1, 0, 256, 8, CRYPTO_ERR_BAD_ARG},  // does not fit one byte
      {16, 16, 1, 256, 255, 8, CRYPTO_ERR_BAD_ARG},
      {16, 16, 1, 255, 255, 8, CRYPTO_OK},
      {32, 32, 10, 0, 20, 32, CRYPTO_OK},
      {64, 64, 8, 0, 20, 64, CRYPTO_OK},
      {64, 64, 8, 0, 20, 48, CRYPTO_OK},
      {8, 8, 4, 0, 20, 8, CRYPTO_ERR_BAD_ARG},     // block 8 not served
  };
  for (const row &r : rows) {
    toy_key key = make_toy(r.b);
    EXPECT_EQ(r.rc, ccm_init(&ctx, toy_encrypt, &key, MODE_VARIANT_DSTU7624, nonce, r.n, r.q, r.aad,
                             r.payload, r.t))
        << r.b << " q " << r.q << " t " << r.t;
  }
}

TEST(CcmNist, PhasesAndStatusCodes) {
  aes_ctx_t key = aes_key("000102030405060708090a0b0c0d0e0f");
  toy_key k32 = make_toy(32);
  const uint8_t nonce[13] = {1};
  uint8_t buf[32] = {0}, tag[16];
  ccm_ctx_t ctx;
  ASSERT_EQ(CRYPTO_OK, aes_ccm_init(&ctx, nullptr, &key, nonce, 13, 4, 8, 8));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_ccm_encrypt(&ctx, nullptr, &key, buf, 1, buf));  // AAD missing
  EXPECT_EQ(CRYPTO_ERR_CONTEXT, aes_ccm_aad(&ctx, toy_encrypt, &k32, buf, 1));
  EXPECT_EQ(CRYPTO_OK, aes_ccm_aad(&ctx, nullptr, &key, nullptr, 0));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_ccm_aad(&ctx, nullptr, &key, nullptr, 1));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_ccm_aad(&ctx, nullptr, &key, buf, 5));  // more than declared
  EXPECT_EQ(CRYPTO_OK, aes_ccm_aad(&ctx, nullptr, &key, buf, 4));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_ccm_aad(&ctx, nullptr, &key, buf, 1));  // AAD phase over
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_ccm_encrypt(&ctx, nullptr, &key, buf, 9, buf));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_ccm_encrypt(&ctx, nullptr, &key, nullptr, 1, buf));
  EXPECT_EQ(CRYPTO_OK, aes_ccm_encrypt(&ctx, nullptr, &key, buf, 7, buf));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_ccm_encrypt_final(&ctx, nullptr, &key, tag, 8));  // 1 byte missing
  EXPECT_EQ(CRYPTO_OK, aes_ccm_encrypt(&ctx, nullptr, &key, buf, 1, buf));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_ccm_encrypt_final(&ctx, nullptr, &key, tag, 16));  // not declared
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_ccm_encrypt_final(&ctx, nullptr, &key, nullptr, 8));
  EXPECT_EQ(CRYPTO_OK, aes_ccm_encrypt_final(&ctx, nullptr, &key, tag, 8));
  EXPECT_EQ(2u, ctx.phase);
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_ccm_encrypt_final(&ctx, nullptr, &key, tag, 8));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_ccm_encrypt(&ctx, nullptr, &key, buf, 0, buf));

  // A forged tag: 221, and the context is wiped.
  ASSERT_EQ(CRYPTO_OK, aes_ccm_init(&ctx, nullptr, &key, nonce, 13, 0, 1, 8));
  EXPECT_EQ(CRYPTO_OK, aes_ccm_decrypt(&ctx, nullptr, &key, buf, 1, buf));
  tag[0] ^= 1;
  EXPECT_EQ(CRYPTO_ERR_TAG, aes_ccm_decrypt_final(&ctx, nullptr, &key, tag, 8));
  EXPECT_EQ(0u, ctx.block);
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_ccm_decrypt(&ctx, nullptr, &key, buf, 1, buf));
}

// DSTU form against Bouncy Castle's Kalyna CCM over whole blocks (its nB
// is our q), replayed through the table of the blocks its engine visited.
TEST(CcmDstu, MatchesBouncyCastleOnWholeBlocks) {
  for (size_t i = 0; i < std::size(kDstuCcm); i++) {
    const dstu_aead_case &c = kDstuCcm[i];
    const bytes iv = unhex(c.iv), aad = unhex(c.aad), pt = unhex(c.pt);
    for (auto split : {std::initializer_list<size_t>{1000}, {1}, {7, 33}}) {
      table_key key = make_table(c.block, c.blocks, c.count);
      ccm_ctx_t ctx;
      ASSERT_EQ(CRYPTO_OK, ccm_init(&ctx, table_block, &key, MODE_VARIANT_DSTU7624, iv.data(), iv.size(),
                                    c.q, aad.size(), pt.size(), c.tag_len));
      size_t off = 0;
      for (size_t n : pieces(aad.size(), split)) {
        ASSERT_EQ(CRYPTO_OK, ccm_update_aad(&ctx, table_block, &key, aad.data() + off, n));
        off += n;
      }
      bytes ct = pt;
      off = 0;
      for (size_t n : pieces(pt.size(), split)) {
        ASSERT_EQ(CRYPTO_OK, ccm_encrypt_update(&ctx, table_block, &key, ct.data() + off, n, ct.data() + off));
        off += n;
      }
      bytes tag(c.tag_len);
      ASSERT_EQ(CRYPTO_OK, ccm_encrypt_final(&ctx, table_block, &key, tag.data(), c.tag_len)) << i;
      EXPECT_EQ(c.out, hex(ct) + hex(tag)) << i;
      EXPECT_EQ(0, key.misses) << i;

      ASSERT_EQ(CRYPTO_OK, ccm_init(&ctx, table_block, &key, MODE_VARIANT_DSTU7624, iv.data(), iv.size(),
                                    c.q, aad.size(), pt.size(), c.tag_len));
      ASSERT_EQ(CRYPTO_OK, ccm_update_aad(&ctx, table_block, &key, aad.data(), aad.size()));
      ASSERT_EQ(CRYPTO_OK, ccm_decrypt_update(&ctx, table_block, &key, ct.data(), ct.size(), ct.data()));
      EXPECT_EQ(CRYPTO_OK, ccm_decrypt_final(&ctx, table_block, &key, tag.data(), c.tag_len)) << i;
      EXPECT_EQ(c.pt, hex(ct));
    }
  }
}

// Partial payload blocks (0x80 padding), CCM without AAD (the first
// payload block lands on B0 unencrypted), long length fields and the tag
// masked mid-block: worked from DSTU 7624:2014 by the generator's model
// over the toy cipher.
TEST(CcmDstu, PartialBlocksAndNoAadMatchDstu7624) {
  for (size_t i = 0; i < std::size(kDstuCcmPartial); i++) {
    const dstu_toy_case &c = kDstuCcmPartial[i];
    const bytes iv = unhex(c.iv), aad = unhex(c.aad), pt = unhex(c.pt);
    for (auto split : {std::initializer_list<size_t>{1000}, {1}, {6, 19}}) {
      toy_key key = make_toy(c.block);
      ccm_ctx_t ctx;
      ASSERT_EQ(CRYPTO_OK, ccm_init(&ctx, toy_encrypt, &key, MODE_VARIANT_DSTU7624, iv.data(), iv.size(),
                                    c.q, aad.size(), pt.size(), c.tag_len)) << i;
      size_t off = 0;
      for (size_t n : pieces(aad.size(), split)) {
        ASSERT_EQ(CRYPTO_OK, ccm_update_aad(&ctx, toy_encrypt, &key, aad.data() + off, n));
        off += n;
      }
      bytes ct(pt.size());
      off = 0;
      for (size_t n : pieces(pt.size(), split)) {
        ASSERT_EQ(CRYPTO_OK, ccm_encrypt_update(&ctx, toy_encrypt, &key, pt.data() + off, n, ct.data() + off));
        off += n;
      }
      bytes tag(c.tag_len);
      ASSERT_EQ(CRYPTO_OK, ccm_encrypt_final(&ctx, toy_encrypt, &key, tag.data(), c.tag_len)) << i;
      EXPECT_EQ(c.out, hex(ct) + hex(tag)) << i;

      ASSERT_EQ(CRYPTO_OK, ccm_init(&ctx, toy_encrypt, &key, MODE_VARIANT_DSTU7624, iv.data(), iv.size(),
                                    c.q, aad.size(), pt.size(), c.tag_len));
      // Without declared AAD the context starts in the payload phase, where
      // even an empty AAD call is out of order.
      EXPECT_EQ(aad.empty() ? CRYPTO_ERR_BAD_ARG : CRYPTO_OK,
                ccm_update_aad(&ctx, toy_encrypt, &key, aad.data(), aad.size()));
      ASSERT_EQ(CRYPTO_OK, ccm_decrypt_update(&ctx, toy_encrypt, &key, ct.data(), ct.size(), ct.data()));
      EXPECT_EQ(CRYPTO_OK, ccm_decrypt_final(&ctx, toy_encrypt, &key, tag.data(), c.tag_len)) << i;
      EXPECT_EQ(c.pt, hex(ct));
    }
  }
}

TEST(CcmDstu, ForgedTagIsRefusedAndWipes) {
  toy_key key = make_toy(32);
  uint8_t nonce[32] = {3}, buf[40] = {0}, tag[32];
  ccm_ctx_t ctx;
  ASSERT_EQ(CRYPTO_OK, ccm_init(&ctx, toy_encrypt, &key, 1, nonce, 32, 4, 0, 40, 32));
  ASSERT_EQ(CRYPTO_OK, ccm_encrypt_update(&ctx, toy_encrypt, &key, buf, 40, buf));
  ASSERT_EQ(CRYPTO_OK, ccm_encrypt_final(&ctx, toy_encrypt, &key, tag, 32));
  ASSERT_EQ(CRYPTO_OK, ccm_init(&ctx, toy_encrypt, &key, 1, nonce, 32, 4, 0, 40, 32));
  ASSERT_EQ(CRYPTO_OK, ccm_decrypt_update(&ctx, toy_encrypt, &key, buf, 40, buf));
  tag[31] ^= 1;
  EXPECT_EQ(CRYPTO_ERR_TAG, ccm_decrypt_final(&ctx, toy_encrypt, &key, tag, 32));
  EXPECT_EQ(0u, ctx.block);
}

// The NIST AAD length field in its three sizes, read off a recording
// identity cipher: with E(x) = x the second block the MAC encrypts is
// B0 XOR (length field || first AAD bytes).
std::vector<bytes> g_seen;
crypto_status_t recording_identity(void *key_ctx, const uint8_t *in, uint8_t *out) {
  const uint64_t b = ((cipher_key_ctx_t *)key_ctx)->block_size;
  g_seen.emplace_back(in, in + b);
  memmove(out, in, b);
  return CRYPTO_OK;
}

TEST(CcmNist, AadLengthFieldSizes) {
  struct row {
    uint64_t aad_len;
    const char *field;  // the field followed by 0x11 AAD bytes up to one block
  };
  const row rows[] = {
      {0xFEFF, "feff1111111111111111111111111111"},
      {0xFF00, "fffe0000ff0011111111111111111111"},
      {0xFFFFFFFFull, "fffeffffffff11111111111111111111"},
      {0x100000000ull, "ffff000000010000000011111111111111"},
  };
  toy_key key = make_toy(16);
  const uint8_t nonce[13] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD};
  uint8_t aad[16];
  memset(aad, 0x11, sizeof aad);
  for (const row &r : rows) {
    g_seen.clear();
    ccm_ctx_t ctx;
    ASSERT_EQ(CRYPTO_OK, ccm_init(&ctx, recording_identity, &key, MODE_VARIANT_NIST, nonce, 13, 0,
                                  r.aad_len, 16, 16));
    ASSERT_EQ(CRYPTO_OK, ccm_update_aad(&ctx, recording_identity, &key, aad, 16));
    // Calls: E(A0) for S0, E(B0), then the first MAC block after B0.
    ASSERT_GE(g_seen.size(), 3u);
    const bytes &b0 = g_seen[1];
    EXPECT_EQ("79a1a2a3a4a5a6a7a8a9aaabacad0010", hex(b0));  // flags 0x40 | (14/2)<<3 | (2-1)
    bytes second = g_seen[2];
    for (int i = 0; i < 16; i++) second[i] ^= b0[i];
    EXPECT_EQ(std::string(r.field).substr(0, 32), hex(second)) << r.aad_len;
  }
}

}  // namespace
