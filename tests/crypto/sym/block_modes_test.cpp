// ECB and CBC: CAVP vectors, the status codes of the block interface, and
// the streaming, in-place and failure properties.
#include <gtest/gtest.h>
#include <string.h>

#include "aes_paths.h"
#include "block_test_util.h"
#include "crypto/sym/aes.h"
#include "crypto/sym/block.h"
#include "vectors/aes_vectors.h"

using blocktest::bytes;
using blocktest::make_toy;
using blocktest::pattern;
using blocktest::toy_decrypt;
using blocktest::toy_encrypt;
using blocktest::toy_key;
using blocktest::unhex;

namespace {

aes_ctx_t keyed(const bytes &key) {
  aes_ctx_t ctx;
  EXPECT_EQ(aes_set_key(&ctx, key.data(), key.size() * 8), CRYPTO_OK);
  return ctx;
}

TEST(BlockModes, StatusCodesKeepTheirFixedValues) {
  // Callers and the PKCS#11 mapping test these exact numbers.
  const struct { crypto_status_t code; int value; } table[] = {
      {CRYPTO_OK, 0}, {CRYPTO_ERR_ENTROPY, 190}, {CRYPTO_ERR_KEY_FORMAT, 201},
      {CRYPTO_ERR_POINT, 202}, {CRYPTO_ERR_KDF_HASH, 203}, {CRYPTO_ERR_RANDOM, 206},
      {CRYPTO_ERR_CALLBACK, 208}, {CRYPTO_ERR_BAD_ARG, 209}, {CRYPTO_ERR_NOT_INVERTIBLE, 211},
      {CRYPTO_ERR_PRIVATE_KEY, 212}, {CRYPTO_ERR_KEY_SIZE, 213}, {CRYPTO_ERR_ALGORITHM, 214},
      {CRYPTO_ERR_CONTEXT, 215}, {CRYPTO_ERR_FAULT, 216}, {CRYPTO_ERR_PADDING, 217},
      {CRYPTO_ERR_LENGTH, 218}, {CRYPTO_ERR_UNWRAP, 219}, {CRYPTO_ERR_DER_LENGTH, 220},
      {CRYPTO_ERR_TAG, 221}, {CRYPTO_ERR_DRBG_REQUEST, 231}, {CRYPTO_ERR_INVERSE_ZERO, 245},
      {CRYPTO_ERR_DIVISION, 246}, {CRYPTO_ERR_BUFFER_SMALL, 247}, {CRYPTO_ERR_COMPOSITE, 250},
      {CRYPTO_ERR_SIGN_RETRY, 251}, {CRYPTO_ERR_VERIFY, 252}, {CRYPTO_ERR_SELF_TEST, 255}};
  for (const auto &t : table) EXPECT_EQ((int)t.code, t.value);
}

TEST(BlockModes, CavpCbcKnownAnswers) {
  for (const auto &path : aespaths::all()) {
    for (const auto &r : AES_CBC_ROWS) {
      aes_ctx_t ctx = keyed(unhex(r.key));
      const bytes pt = unhex(r.pt), ct = unhex(r.ct);
      bytes iv = unhex(r.iv), out(pt.size());
      if (r.encrypt) {
        ASSERT_EQ(aes_cbc_encrypt(path.enc, &ctx, iv.data(), pt.data(), pt.size(), out.data()),
                  CRYPTO_OK);
        EXPECT_EQ(out, ct) << r.src << " #" << r.count << " " << path.name;
      } else {
        ASSERT_EQ(aes_cbc_decrypt(path.dec, &ctx, iv.data(), ct.data(), ct.size(), out.data()),
                  CRYPTO_OK);
        EXPECT_EQ(out, pt) << r.src << " #" << r.count << " " << path.name;
      }
      // Either way the IV buffer ends holding the last ciphertext block.
      EXPECT_EQ(bytes(iv), bytes(ct.end() - 16, ct.end())) << r.src << " #" << r.count;
    }
  }
}

TEST(BlockModes, CbcInPiecesAndInPlaceEqualsOneCall) {
  aes_ctx_t ctx = keyed(pattern(24, 2));
  const bytes iv0 = pattern(16, 5), pt = pattern(96, 6);
  bytes iv = iv0, whole(pt.size());
  ASSERT_EQ(aes_cbc_encrypt(nullptr, &ctx, iv.data(), pt.data(), pt.size(), whole.data()),
            CRYPTO_OK);
  // Any cut at block boundaries, reusing the IV buffer, gives the same.
  for (size_t cut = 0; cut <= pt.size(); cut += 16) {
    bytes iv2 = iv0, buf = pt;  // in place
    ASSERT_EQ(aes_cbc_encrypt(nullptr, &ctx, iv2.data(), buf.data(), cut, buf.data()), CRYPTO_OK);
    ASSERT_EQ(aes_cbc_encrypt(nullptr, &ctx, iv2.data(), buf.data() + cut, pt.size() - cut,
                              buf.data() + cut),
              CRYPTO_OK);
    EXPECT_EQ(buf, whole) << cut;
    EXPECT_EQ(iv2, iv) << cut;
    bytes iv3 = iv0;
    ASSERT_EQ(aes_cbc_decrypt(nullptr, &ctx, iv3.data(), buf.data(), cut, buf.data()), CRYPTO_OK);
    ASSERT_EQ(aes_cbc_decrypt(nullptr, &ctx, iv3.data(), buf.data() + cut, pt.size() - cut,
                              buf.data() + cut),
              CRYPTO_OK);
    EXPECT_EQ(buf, pt) << cut;
    EXPECT_EQ(iv3, iv) << cut;
  }
}

TEST(BlockModes, NullBlockFunctionSelectsTheAesDefaults) {
  aes_ctx_t ctx = keyed(pattern(16, 8));
  const bytes pt = pattern(48, 1);
  bytes a(48), b(48), iva = pattern(16, 2), ivb = iva;
  ASSERT_EQ(aes_ecb_encrypt(nullptr, &ctx, pt.data(), 48, a.data()), CRYPTO_OK);
  ASSERT_EQ(ecb_crypt(aes_encrypt_block, &ctx, pt.data(), 48, b.data()), CRYPTO_OK);
  EXPECT_EQ(a, b);
  ASSERT_EQ(aes_ecb_decrypt(nullptr, &ctx, pt.data(), 48, a.data()), CRYPTO_OK);
  ASSERT_EQ(ecb_crypt(aes_decrypt_block, &ctx, pt.data(), 48, b.data()), CRYPTO_OK);
  EXPECT_EQ(a, b);
  ASSERT_EQ(aes_cbc_decrypt(nullptr, &ctx, iva.data(), pt.data(), 48, a.data()), CRYPTO_OK);
  ASSERT_EQ(cbc_decrypt(aes_decrypt_block, &ctx, ivb.data(), pt.data(), 48, b.data()), CRYPTO_OK);
  EXPECT_EQ(a, b);
  // A caller-supplied block function is used as given.
  toy_key toy = make_toy(16);
  ASSERT_EQ(aes_ecb_encrypt(toy_encrypt, &toy, pt.data(), 48, a.data()), CRYPTO_OK);
  EXPECT_EQ(toy.calls, 3);
}

// One row per rejected call: the code, and nothing written or called.
TEST(BlockModes, ArgumentErrorsComeBeforeAnyWork) {
  toy_key good = make_toy(16), zero = make_toy(0), big = make_toy(65), eight = make_toy(8);
  uint8_t in[32] = {1}, iv[16] = {2};
  struct row {
    const char *what;
    int op;  // 0 ecb, 1 cbc_encrypt, 2 cbc_decrypt
    block_fn_t fn;
    toy_key *key;
    uint8_t *iv;
    const uint8_t *in;
    uint64_t len;
    bool out_null;
    crypto_status_t want;
  } rows[] = {
      {"ecb null fn", 0, nullptr, &good, nullptr, in, 16, false, CRYPTO_ERR_BAD_ARG},
      {"ecb null key", 0, toy_encrypt, nullptr, nullptr, in, 16, false, CRYPTO_ERR_BAD_ARG},
      {"ecb block 0", 0, toy_encrypt, &zero, nullptr, in, 16, false, CRYPTO_ERR_CONTEXT},
      {"ecb block 65", 0, toy_encrypt, &big, nullptr, in, 16, false, CRYPTO_ERR_CONTEXT},
      {"ecb len 15", 0, toy_encrypt, &good, nullptr, in, 15, false, CRYPTO_ERR_BAD_ARG},
      {"ecb len 12 on block 8", 0, toy_encrypt, &eight, nullptr, in, 12, false,
       CRYPTO_ERR_BAD_ARG},
      {"ecb null in", 0, toy_encrypt, &good, nullptr, nullptr, 16, false, CRYPTO_ERR_BAD_ARG},
      {"ecb null out", 0, toy_encrypt, &good, nullptr, in, 16, true, CRYPTO_ERR_BAD_ARG},
      {"ecb null fn beats bad block", 0, nullptr, &zero, nullptr, in, 16, false,
       CRYPTO_ERR_BAD_ARG},
      {"cbc null iv", 1, toy_encrypt, &good, nullptr, in, 16, false, CRYPTO_ERR_BAD_ARG},
      {"cbc null iv beats bad block", 1, toy_encrypt, &zero, nullptr, in, 16, false,
       CRYPTO_ERR_BAD_ARG},
      {"cbc null fn", 1, nullptr, &good, iv, in, 16, false, CRYPTO_ERR_BAD_ARG},
      {"cbc block 65", 1, toy_encrypt, &big, iv, in, 16, false, CRYPTO_ERR_CONTEXT},
      {"cbc len 17", 1, toy_encrypt, &good, iv, in, 17, false, CRYPTO_ERR_BAD_ARG},
      {"cbc-d null key", 2, toy_decrypt, nullptr, iv, in, 16, false, CRYPTO_ERR_BAD_ARG},
      {"cbc-d block 0", 2, toy_decrypt, &zero, iv, in, 16, false, CRYPTO_ERR_CONTEXT},
      {"cbc-d len 31", 2, toy_decrypt, &good, iv, in, 31, false, CRYPTO_ERR_BAD_ARG},
      {"cbc-d null out", 2, toy_decrypt, &good, iv, in, 32, true, CRYPTO_ERR_BAD_ARG},
  };
  for (auto &r : rows) {
    uint8_t out[32];
    memset(out, 0xCD, sizeof out);
    uint8_t iv_before[16];
    memcpy(iv_before, iv, 16);
    good.calls = zero.calls = big.calls = eight.calls = 0;
    uint8_t *o = r.out_null ? nullptr : out;
    crypto_status_t rc = r.op == 0   ? ecb_crypt(r.fn, r.key, r.in, r.len, o)
                         : r.op == 1 ? cbc_encrypt(r.fn, r.key, r.iv, r.in, r.len, o)
                                     : cbc_decrypt(r.fn, r.key, r.iv, r.in, r.len, o);
    EXPECT_EQ(rc, r.want) << r.what;
    for (uint8_t b : out) ASSERT_EQ(b, 0xCD) << r.what;
    EXPECT_EQ(memcmp(iv, iv_before, 16), 0) << r.what;
    EXPECT_EQ(good.calls + zero.calls + big.calls + eight.calls, 0) << r.what;
  }
}

TEST(BlockModes, ZeroLengthCallsTouchNothing) {
  toy_key key = make_toy(16);
  uint8_t iv[16];
  memset(iv, 0x42, sizeof iv);
  EXPECT_EQ(ecb_crypt(toy_encrypt, &key, nullptr, 0, nullptr), CRYPTO_OK);
  EXPECT_EQ(cbc_encrypt(toy_encrypt, &key, iv, nullptr, 0, nullptr), CRYPTO_OK);
  EXPECT_EQ(cbc_decrypt(toy_decrypt, &key, iv, nullptr, 0, nullptr), CRYPTO_OK);
  EXPECT_EQ(key.calls, 0);
  for (uint8_t b : iv) EXPECT_EQ(b, 0x42);
}

TEST(BlockModes, FailingBlockFunctionStopsAtOnceAndKeepsWrittenBlocks) {
  const bytes pt = pattern(48, 3);
  for (crypto_status_t code : {(crypto_status_t)CRYPTO_ERR_CALLBACK, (crypto_status_t)77}) {
    // Reference: the first block with a cipher that does not fail.
    toy_key ok = make_toy(16);
    bytes ref(48), iv_ref = pattern(16, 4);
    ASSERT_EQ(cbc_encrypt(toy_encrypt, &ok, iv_ref.data(), pt.data(), 48, ref.data()), CRYPTO_OK);

    toy_key k = make_toy(16, 2, code);
    bytes out(48, 0xCD), iv = pattern(16, 4);
    EXPECT_EQ(cbc_encrypt(toy_encrypt, &k, iv.data(), pt.data(), 48, out.data()), code);
    EXPECT_EQ(k.calls, 2);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 16), bytes(ref.begin(), ref.begin() + 16));
    EXPECT_EQ(iv, bytes(ref.begin(), ref.begin() + 16));  // first ciphertext block
    EXPECT_EQ(out[32], 0xCD);

    toy_key kd = make_toy(16, 2, code);
    bytes back(48, 0xCD), ivd = pattern(16, 4);
    EXPECT_EQ(cbc_decrypt(toy_decrypt, &kd, ivd.data(), ref.data(), 48, back.data()), code);
    EXPECT_EQ(bytes(back.begin(), back.begin() + 16), bytes(pt.begin(), pt.begin() + 16));
    EXPECT_EQ(ivd, bytes(ref.begin(), ref.begin() + 16));

    // In place takes its own path through decryption; same outcome.
    toy_key kp = make_toy(16, 2, code);
    bytes inplace = ref, ivp = pattern(16, 4);
    EXPECT_EQ(cbc_decrypt(toy_decrypt, &kp, ivp.data(), inplace.data(), 48, inplace.data()), code);
    EXPECT_EQ(bytes(inplace.begin(), inplace.begin() + 16), bytes(pt.begin(), pt.begin() + 16));
    EXPECT_EQ(ivp, bytes(ref.begin(), ref.begin() + 16));

    toy_key ke = make_toy(16, 3, code);
    bytes eout(48, 0xCD);
    EXPECT_EQ(ecb_crypt(toy_encrypt, &ke, pt.data(), 48, eout.data()), code);
    EXPECT_EQ(ke.calls, 3);
  }
}

TEST(BlockModes, GenericModesServeEveryBlockSize) {
  // Round trips on odd and large blocks with the toy cipher, in place.
  for (uint64_t b : {1u, 3u, 8u, 16u, 32u, 64u}) {
    toy_key k = make_toy(b);
    const bytes pt = pattern(b * 5, (uint8_t)b);
    bytes buf = pt, iv = pattern(b, 9), iv2 = iv;
    ASSERT_EQ(cbc_encrypt(toy_encrypt, &k, iv.data(), buf.data(), buf.size(), buf.data()),
              CRYPTO_OK);
    EXPECT_NE(buf, pt);
    ASSERT_EQ(cbc_decrypt(toy_decrypt, &k, iv2.data(), buf.data(), buf.size(), buf.data()),
              CRYPTO_OK);
    EXPECT_EQ(buf, pt) << b;
    EXPECT_EQ(iv, iv2) << b;
    ASSERT_EQ(ecb_crypt(toy_encrypt, &k, buf.data(), buf.size(), buf.data()), CRYPTO_OK);
    ASSERT_EQ(ecb_crypt(toy_decrypt, &k, buf.data(), buf.size(), buf.data()), CRYPTO_OK);
    EXPECT_EQ(buf, pt) << b;
  }
}

}  // namespace
