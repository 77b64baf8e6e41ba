// The instruction paths against the portable ones: AES-NI key schedule and
// block functions against the table cipher, the modes' multi-block loops
// (host key, null callback) against the same modes on the table cipher at
// every length up to a few KiB with the message split in two calls, the
// counters across their carries, carry-less GHASH against the integer one,
// and the SHA extensions and the vector-scheduled SHA-512 against the
// portable compressions, including the CAVP digests run through each
// compression function.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "aes_paths.h"
#include "crypto/sym/aes_aead.h"
#include "crypto/sym/aes_ni.h"
#include "crypto/sym/cpu_features.h"
#include "crypto/sym/ghash.h"
#include "crypto/sym/hash.h"
#include "crypto/sym/hash_test_util.h"
#include "crypto/sym/sha_compress.h"
#include "crypto/sym/vectors/hash_vectors.inc"

namespace {

using bytes = std::vector<uint8_t>;

struct rng_t {
  std::mt19937_64 g{0x7E57AB1Eu};
  bytes take(size_t n) {
    bytes v(n);
    for (auto &b : v) b = (uint8_t)g();
    return v;
  }
  size_t below(size_t n) { return n == 0 ? 0 : (size_t)(g() % n); }
};

// Lengths 0 to 40 blocks one by one (every block boundary and every
// partial tail), then a few longer ones around the 8-block groups.
std::vector<size_t> lengths() {
  std::vector<size_t> v;
  for (size_t n = 0; n <= 16 * 40; n++) v.push_back(n);
  for (size_t n : {1024u, 2047u, 2048u, 3000u, 4096u, 4113u}) v.push_back(n);
  return v;
}

aes_ctx_t random_key(rng_t &r, uint64_t bits) {
  const bytes k = r.take(bits / 8);
  aes_ctx_t ctx;
  EXPECT_EQ(CRYPTO_OK, aes_set_key(&ctx, k.data(), bits));
  return ctx;
}

void expect_same_schedule(const aes_ctx_t &a, const aes_ctx_t &b) {
  EXPECT_EQ(a.block_size, b.block_size);
  EXPECT_EQ(a.rounds, b.rounds);
  EXPECT_EQ(0, memcmp(a.enc_rk, b.enc_rk, sizeof a.enc_rk));
  EXPECT_EQ(0, memcmp(a.dec_rk, b.dec_rk, sizeof a.dec_rk));
}

TEST(AesNi, KeyScheduleAndBlockFunctionsMatchTheTableCipher) {
  if (!cpu_has_aes_clmul()) GTEST_SKIP() << "no AES-NI on this CPU";
  rng_t r;
  for (uint64_t bits : {128u, 192u, 256u}) {
    for (int i = 0; i < 50; i++) {
      const bytes k = r.take(bits / 8);
      aes_ctx_t t, n;
      ASSERT_EQ(CRYPTO_OK, aes_set_key_table(&t, k.data(), bits));
      ASSERT_EQ(CRYPTO_OK, aes_set_key_ni(&n, k.data(), bits));
      expect_same_schedule(t, n);
      const bytes in = r.take(16);
      uint8_t a[16], b[16];
      aes_encrypt_block_table(&t, in.data(), a);
      aes_encrypt_block_ni(&t, in.data(), b);
      EXPECT_EQ(0, memcmp(a, b, 16)) << bits;
      aes_decrypt_block_table(&t, in.data(), a);
      memcpy(b, in.data(), 16);
      aes_decrypt_block_ni(&t, b, b);  // in place
      EXPECT_EQ(0, memcmp(a, b, 16)) << bits;
    }
  }
  // The shared checks keep their answers.
  aes_ctx_t c;
  uint8_t k[32] = {0};
  EXPECT_EQ(CRYPTO_ERR_KEY_SIZE, aes_set_key_ni(&c, k, 160));
  EXPECT_EQ(CRYPTO_ERR_BAD_ARG, aes_set_key_ni(&c, nullptr, 128));
}

TEST(AesHostLoops, EcbAndCbcMatchTheTableAtEveryLength) {
  rng_t r;
  for (uint64_t bits : {128u, 192u, 256u}) {
    aes_ctx_t key = random_key(r, bits);
    for (size_t len : lengths()) {
      if (len % 16) continue;
      const bytes in = r.take(len), iv = r.take(16);
      const size_t cut = 16 * r.below(len / 16 + 1);
      for (int dir = 0; dir < 2; dir++) {
        bytes want(len), got = in;
        bytes iv_want = iv, iv_got = iv;
        if (dir == 0) {
          ASSERT_EQ(CRYPTO_OK, aes_ecb_encrypt(aes_encrypt_block_table, &key, in.data(), len, want.data()));
          ASSERT_EQ(CRYPTO_OK, aes_ecb_encrypt(nullptr, &key, got.data(), len, got.data()));
        } else {
          ASSERT_EQ(CRYPTO_OK, aes_ecb_decrypt(aes_decrypt_block_table, &key, in.data(), len, want.data()));
          ASSERT_EQ(CRYPTO_OK, aes_ecb_decrypt(nullptr, &key, got.data(), len, got.data()));
        }
        EXPECT_EQ(want, got) << "ecb " << dir << " len " << len;

        got = in;
        if (dir == 0) {
          ASSERT_EQ(CRYPTO_OK, aes_cbc_encrypt(aes_encrypt_block_table, &key, iv_want.data(), in.data(), len, want.data()));
          ASSERT_EQ(CRYPTO_OK, aes_cbc_encrypt(nullptr, &key, iv_got.data(), got.data(), cut, got.data()));
          ASSERT_EQ(CRYPTO_OK, aes_cbc_encrypt(nullptr, &key, iv_got.data(), got.data() + cut, len - cut, got.data() + cut));
        } else {
          ASSERT_EQ(CRYPTO_OK, aes_cbc_decrypt(aes_decrypt_block_table, &key, iv_want.data(), in.data(), len, want.data()));
          ASSERT_EQ(CRYPTO_OK, aes_cbc_decrypt(nullptr, &key, iv_got.data(), got.data(), cut, got.data()));
          ASSERT_EQ(CRYPTO_OK, aes_cbc_decrypt(nullptr, &key, iv_got.data(), got.data() + cut, len - cut, got.data() + cut));
        }
        EXPECT_EQ(want, got) << "cbc " << dir << " len " << len << " cut " << cut;
        EXPECT_EQ(iv_want, iv_got) << "cbc " << dir << " len " << len;
      }
    }
  }
}

bytes ctr_run(block_fn_t fn, aes_ctx_t *key, const bytes &iv, const bytes &in, size_t cut) {
  stream_mode_ctx_t s;
  EXPECT_EQ(CRYPTO_OK, aes_ctr_init(&s, key, iv.data()));
  bytes out = in;
  EXPECT_EQ(CRYPTO_OK, aes_ctr_crypt(fn, key, &s, out.data(), cut, out.data()));
  EXPECT_EQ(CRYPTO_OK, aes_ctr_crypt(fn, key, &s, out.data() + cut, in.size() - cut, out.data() + cut));
  return out;
}

TEST(AesHostLoops, CtrMatchesTheTableAtEveryLengthAndAcrossCounterCarries) {
  rng_t r;
  aes_ctx_t key = random_key(r, 128);
  // Random counters, then counters whose low 64 bits or whole block wrap
  // inside the message.
  std::vector<bytes> ivs = {r.take(16), r.take(16)};
  bytes wrap64 = r.take(16);
  memset(wrap64.data() + 8, 0xFF, 8);
  wrap64[15] = 0xFA;
  ivs.push_back(wrap64);
  bytes wrap_all(16, 0xFF);
  wrap_all[15] = 0xFD;
  ivs.push_back(wrap_all);
  for (const bytes &iv : ivs) {
    for (size_t len : lengths()) {
      const bytes in = r.take(len);
      const size_t cut = r.below(len + 1);
      EXPECT_EQ(ctr_run(aes_encrypt_block_table, &key, iv, in, len),
                ctr_run(nullptr, &key, iv, in, cut))
          << "len " << len << " cut " << cut;
    }
  }
}

TEST(AesHostLoops, GcmCounterWrapsInItsLastFourBytes) {
  // aes_ni_ctr's GCM form against inc32 and the table cipher, starting a
  // few steps below the 32-bit wrap.
  rng_t r;
  aes_ctx_t key = random_key(r, 256);
  bytes counter = r.take(16);
  memset(counter.data() + 12, 0xFF, 4);
  counter[15] = 0xFB;
  const bytes in = r.take(16 * 21);
  bytes want(in.size()), c = counter;
  for (size_t b = 0; b < 21; b++) {
    for (int i = 15; i >= 12; i--)
      if (++c[i] != 0) break;
    uint8_t ks[16];
    aes_encrypt_block_table(&key, c.data(), ks);
    for (int i = 0; i < 16; i++) want[16 * b + i] = (uint8_t)(in[16 * b + i] ^ ks[i]);
  }
  bytes got(in.size()), c2 = counter;
  aes_ni_ctr(&key, c2.data(), AES_NI_CTR_GCM, in.data(), 21, got.data());
  EXPECT_EQ(want, got);
  EXPECT_EQ(c, c2);
  EXPECT_EQ(0, memcmp(c2.data(), counter.data(), 12));  // the top 96 bits never move
}

struct aead_out {
  bytes out;
  bytes tag;
  crypto_status_t rc;
};

aead_out gcm_run(block_fn_t fn, aes_ctx_t *key, bool enc, const bytes &iv, const bytes &aad,
                 const bytes &in, size_t cut, const bytes &tag_in) {
  gcm_ctx_t g;
  aead_out o{in, tag_in.empty() ? bytes(16) : tag_in, CRYPTO_OK};
  EXPECT_EQ(CRYPTO_OK, aes_gcm_init(&g, fn, key, iv.data(), iv.size()));
  const size_t acut = aad.size() / 2;
  EXPECT_EQ(CRYPTO_OK, aes_gcm_aad(&g, fn, key, aad.data(), acut));
  EXPECT_EQ(CRYPTO_OK, aes_gcm_aad(&g, fn, key, aad.data() + acut, aad.size() - acut));
  auto step = enc ? aes_gcm_encrypt : aes_gcm_decrypt;
  EXPECT_EQ(CRYPTO_OK, step(&g, fn, key, o.out.data(), cut, o.out.data()));
  EXPECT_EQ(CRYPTO_OK, step(&g, fn, key, o.out.data() + cut, in.size() - cut, o.out.data() + cut));
  o.rc = enc ? aes_gcm_encrypt_final(&g, fn, key, o.tag.data(), 16)
             : aes_gcm_decrypt_final(&g, fn, key, o.tag.data(), 16);
  return o;
}

TEST(AesHostLoops, GcmMatchesThePortableModeAtEveryLength) {
  rng_t r;
  for (uint64_t bits : {128u, 256u}) {
    aes_ctx_t key = random_key(r, bits);
    for (size_t len : lengths()) {
      // Mostly 12-byte IVs; every fifth a hashed one.
      const bytes iv = r.take(len % 5 == 0 ? 1 + r.below(40) : 12);
      const bytes aad = r.take(r.below(80)), in = r.take(len);
      const size_t cut = r.below(len + 1);
      const aead_out want = gcm_run(aes_encrypt_block_table, &key, true, iv, aad, in, len, {});
      const aead_out got = gcm_run(nullptr, &key, true, iv, aad, in, cut, {});
      ASSERT_EQ(CRYPTO_OK, got.rc);
      EXPECT_EQ(want.out, got.out) << "len " << len << " cut " << cut;
      EXPECT_EQ(want.tag, got.tag) << "len " << len << " cut " << cut;
      const aead_out back = gcm_run(nullptr, &key, false, iv, aad, got.out, r.below(len + 1), got.tag);
      EXPECT_EQ(CRYPTO_OK, back.rc) << "len " << len;
      EXPECT_EQ(in, back.out) << "len " << len;
    }
  }
}

aead_out ccm_run(block_fn_t fn, aes_ctx_t *key, bool enc, const bytes &nonce, const bytes &aad,
                 const bytes &in, size_t cut, const bytes &tag_in) {
  ccm_ctx_t c;
  aead_out o{in, tag_in.empty() ? bytes(16) : tag_in, CRYPTO_OK};
  EXPECT_EQ(CRYPTO_OK, aes_ccm_init(&c, fn, key, nonce.data(), nonce.size(), aad.size(), in.size(), 16));
  // With no AAD declared the context starts in the payload phase.
  if (!aad.empty()) {
    EXPECT_EQ(CRYPTO_OK, aes_ccm_aad(&c, fn, key, aad.data(), aad.size()));
  }
  auto step = enc ? aes_ccm_encrypt : aes_ccm_decrypt;
  EXPECT_EQ(CRYPTO_OK, step(&c, fn, key, o.out.data(), cut, o.out.data()));
  EXPECT_EQ(CRYPTO_OK, step(&c, fn, key, o.out.data() + cut, in.size() - cut, o.out.data() + cut));
  o.rc = enc ? aes_ccm_encrypt_final(&c, fn, key, o.tag.data(), 16)
             : aes_ccm_decrypt_final(&c, fn, key, o.tag.data(), 16);
  return o;
}

TEST(AesHostLoops, CcmMatchesThePortableModeAtEveryLength) {
  rng_t r;
  aes_ctx_t key = random_key(r, 192);
  for (size_t len : lengths()) {
    const bytes nonce = r.take(7 + r.below(7)), aad = r.take(r.below(50)), in = r.take(len);
    const size_t cut = r.below(len + 1);
    const aead_out want = ccm_run(aes_encrypt_block_table, &key, true, nonce, aad, in, len, {});
    const aead_out got = ccm_run(nullptr, &key, true, nonce, aad, in, cut, {});
    ASSERT_EQ(CRYPTO_OK, got.rc);
    EXPECT_EQ(want.out, got.out) << "len " << len << " cut " << cut;
    EXPECT_EQ(want.tag, got.tag) << "len " << len << " cut " << cut;
    const aead_out back = ccm_run(nullptr, &key, false, nonce, aad, got.out, r.below(len + 1), got.tag);
    EXPECT_EQ(CRYPTO_OK, back.rc) << "len " << len;
    EXPECT_EQ(in, back.out) << "len " << len;
  }
}

bytes cmac_run(block_fn_t fn, aes_ctx_t *key, const bytes &msg, size_t cut) {
  cmac_ctx_t c;
  bytes tag(16);
  EXPECT_EQ(CRYPTO_OK, aes_cmac_init(&c, fn, key));
  EXPECT_EQ(CRYPTO_OK, aes_cmac_update(&c, fn, key, msg.data(), cut));
  EXPECT_EQ(CRYPTO_OK, aes_cmac_update(&c, fn, key, msg.data() + cut, msg.size() - cut));
  EXPECT_EQ(CRYPTO_OK, aes_cmac_final(&c, fn, key, tag.data(), 16));
  return tag;
}

TEST(AesHostLoops, CmacMatchesThePortableModeAtEveryLength) {
  rng_t r;
  aes_ctx_t key = random_key(r, 128);
  for (size_t len : lengths()) {
    const bytes msg = r.take(len);
    const size_t cut = r.below(len + 1);
    EXPECT_EQ(cmac_run(aes_encrypt_block_table, &key, msg, len), cmac_run(nullptr, &key, msg, cut))
        << "len " << len << " cut " << cut;
  }
}

TEST(Ghash, CarrylessMatchesThePortableMultiplication) {
  if (!cpu_has_aes_clmul()) GTEST_SKIP() << "no PCLMULQDQ on this CPU";
  rng_t r;
  for (int i = 0; i < 40; i++) {
    bytes hpow = r.take(64);
    if (i == 0) memset(hpow.data(), 0, 16);   // H = 0
    if (i == 1) memset(hpow.data(), 0xFF, 16);
    ghash_powers(hpow.data());
    bytes a = r.take(16), b = a;
    ghash_mul_portable(a.data(), hpow.data());
    ghash_mul_clmul(b.data(), hpow.data());
    EXPECT_EQ(a, b) << i;
    // Short runs, then runs long enough for the eight-block groups.
    const size_t n = i < 26 ? (size_t)i % 13 : 32 + (size_t)i % 13;
    const bytes in = r.take(16 * n);
    ghash_blocks_portable(a.data(), hpow.data(), in.data(), n);
    ghash_blocks_clmul(b.data(), hpow.data(), in.data(), n);
    EXPECT_EQ(a, b) << i << " blocks " << n;
  }
}

// The message padding of SHA-1 and the SHA-2 family, written here so that
// each compression function can run the CAVP digests on its own.
template <typename W>
bytes md_digest(void (*compress)(W *, const uint8_t *, uint64_t), const W *iv, int out_bytes,
                const bytes &msg) {
  const size_t block = 16 * sizeof(W), len_bytes = 2 * sizeof(W);
  std::vector<W> st(iv, iv + 8);
  bytes m = msg;
  const uint64_t bits = (uint64_t)msg.size() * 8;
  m.push_back(0x80);
  while (m.size() % block != block - len_bytes) m.push_back(0);
  for (size_t i = len_bytes; i-- > 0;) m.push_back(i < 8 ? (uint8_t)(bits >> (8 * i)) : 0);
  compress(st.data(), m.data(), m.size() / block);
  bytes out;
  for (size_t i = 0; i < st.size(); i++)
    for (int s = 8 * (int)sizeof(W) - 8; s >= 0; s -= 8) out.push_back((uint8_t)(st[i] >> s));
  out.resize((size_t)out_bytes);
  return out;
}

TEST(ShaPaths, CavpDigestsThroughEachCompression) {
  static const uint32_t kIv1[8] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  static const uint32_t kIv224[8] = {0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u,
                                     0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u};
  static const uint32_t kIv256[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                     0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
  static const uint64_t kIv384[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull,
                                     0x9159015a3070dd17ull, 0x152fecd8f70e5939ull,
                                     0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
                                     0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
  static const uint64_t kIv512[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull,
                                     0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
                                     0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                     0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
  struct path {
    const char *name;
    void (*sha1)(uint32_t *, const uint8_t *, uint64_t);
    void (*sha256)(uint32_t *, const uint8_t *, uint64_t);
    void (*sha512)(uint64_t *, const uint8_t *, uint64_t);
  };
  std::vector<path> paths = {
      {"portable", sha1_compress_portable, sha256_compress_portable, sha512_compress_portable}};
  if (cpu_has_sha_ext()) paths.push_back({"shani", sha1_compress_shani, sha256_compress_shani, nullptr});
  if (cpu_has_avx2_bmi2()) paths.push_back({"avx2", nullptr, nullptr, sha512_compress_avx2});
  size_t rows = 0;
  for (const path &p : paths) {
    for (const HashVector &v : kHashVectors) {
      const bytes msg = hashtest::unhex(v.msg);
      bytes md;
      if (v.id == HASH_ID_SHA1 && p.sha1) md = md_digest(p.sha1, kIv1, 20, msg);
      else if (v.id == HASH_ID_SHA224 && p.sha256) md = md_digest(p.sha256, kIv224, 28, msg);
      else if (v.id == HASH_ID_SHA256 && p.sha256) md = md_digest(p.sha256, kIv256, 32, msg);
      else if (v.id == HASH_ID_SHA384 && p.sha512) md = md_digest(p.sha512, kIv384, 48, msg);
      else if (v.id == HASH_ID_SHA512 && p.sha512) md = md_digest(p.sha512, kIv512, 64, msg);
      else continue;
      EXPECT_EQ(v.md, hashtest::hex(md)) << p.name << " id " << v.id << " len " << msg.size();
      rows++;
    }
  }
  EXPECT_GT(rows, 200u);
}

TEST(ShaPaths, Sha512ScheduleInVectorsMatchesThePortableCompression) {
  if (!cpu_has_avx2_bmi2()) GTEST_SKIP() << "no AVX2 and BMI2 on this CPU";
  rng_t r;
  for (int i = 0; i < 50; i++) {
    const size_t n = 1 + (size_t)i % 5;
    const bytes blocks = r.take(128 * n), s = r.take(64);
    uint64_t a[8], b[8];
    memcpy(a, s.data(), 64);
    memcpy(b, s.data(), 64);
    sha512_compress_portable(a, blocks.data(), n);
    sha512_compress_avx2(b, blocks.data(), n);
    EXPECT_EQ(0, memcmp(a, b, sizeof a)) << i;
  }
}

TEST(ShaPaths, ShaExtensionsMatchThePortableCompressionsOnRandomStates) {
  if (!cpu_has_sha_ext()) GTEST_SKIP() << "no SHA extensions on this CPU";
  rng_t r;
  for (int i = 0; i < 50; i++) {
    const size_t n = 1 + (size_t)i % 5;
    const bytes blocks = r.take(64 * n), s = r.take(32);
    uint32_t a1[5], b1[5], a2[8], b2[8];
    memcpy(a1, s.data(), 20);
    memcpy(b1, s.data(), 20);
    memcpy(a2, s.data(), 32);
    memcpy(b2, s.data(), 32);
    sha1_compress_portable(a1, blocks.data(), n);
    sha1_compress_shani(b1, blocks.data(), n);
    EXPECT_EQ(0, memcmp(a1, b1, sizeof a1)) << i;
    sha256_compress_portable(a2, blocks.data(), n);
    sha256_compress_shani(b2, blocks.data(), n);
    EXPECT_EQ(0, memcmp(a2, b2, sizeof a2)) << i;
  }
}

}  // namespace
