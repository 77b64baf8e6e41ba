#include "crypto/sym/aes_ni.h"

#include <string.h>

#include "crypto/sym/cpu_features.h"
#include "crypto/sym/ct.h"

bool aes_ni_bulk(block_fn_t block_fn) {
  return block_fn == aes_encrypt_block && cpu_has_aes_clmul();
}

bool aes_ni_bulk_dec(block_fn_t block_fn) {
  return block_fn == aes_decrypt_block && cpu_has_aes_clmul();
}

#if CPU_X86_PATHS

#include <immintrin.h>

#define AES_NI_TARGET __attribute__((target("aes,ssse3,sse4.1")))

namespace {

// The context keeps round-key words as big-endian numbers (the table
// path's form); the instructions want the key bytes in order.
AES_NI_TARGET inline __m128i swap_words(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
}

AES_NI_TARGET inline __m128i load_rk(const uint32_t *w) {
  return swap_words(_mm_loadu_si128((const __m128i *)w));
}

AES_NI_TARGET inline __m128i load(const uint8_t *p) { return _mm_loadu_si128((const __m128i *)p); }
AES_NI_TARGET inline void store(uint8_t *p, __m128i x) { _mm_storeu_si128((__m128i *)p, x); }

struct keys_t {
  __m128i k[15];
  uint32_t rounds;
};

// The caller wipes keys_t when done.
AES_NI_TARGET inline void load_keys(keys_t *k, const uint32_t *rk, uint32_t rounds) {
  k->rounds = rounds;
  for (uint32_t i = 0; i <= rounds; i++) k->k[i] = load_rk(rk + 4 * i);
}

// N independent blocks through the rounds together, so that the
// instruction's latency is hidden behind the other blocks.
template <int N>
AES_NI_TARGET inline void enc_n(const keys_t &k, __m128i *x) {
  for (int i = 0; i < N; i++) x[i] = _mm_xor_si128(x[i], k.k[0]);
  for (uint32_t r = 1; r < k.rounds; r++) {
    const __m128i rk = k.k[r];
    for (int i = 0; i < N; i++) x[i] = _mm_aesenc_si128(x[i], rk);
  }
  for (int i = 0; i < N; i++) x[i] = _mm_aesenclast_si128(x[i], k.k[k.rounds]);
}

template <int N>
AES_NI_TARGET inline void dec_n(const keys_t &k, __m128i *x) {
  for (int i = 0; i < N; i++) x[i] = _mm_xor_si128(x[i], k.k[0]);
  for (uint32_t r = 1; r < k.rounds; r++) {
    const __m128i rk = k.k[r];
    for (int i = 0; i < N; i++) x[i] = _mm_aesdec_si128(x[i], rk);
  }
  for (int i = 0; i < N; i++) x[i] = _mm_aesdeclast_si128(x[i], k.k[k.rounds]);
}

AES_NI_TARGET inline __m128i enc1(const keys_t &k, __m128i x) {
  enc_n<1>(k, &x);
  return x;
}

// A counter block as a little-endian 128-bit number (byte 15 lowest), the
// form the additions below work on.
AES_NI_TARGET inline __m128i reverse(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// c + v in the counter form (c reversed). The counter is public: its carry
// branch leaks nothing.
AES_NI_TARGET inline __m128i ctr_add(__m128i c, uint64_t v, aes_ni_ctr_form_t form) {
  if (form == AES_NI_CTR_GCM) return _mm_add_epi32(c, _mm_cvtsi32_si128((int)v));
  const uint64_t lo = (uint64_t)_mm_cvtsi128_si64(c);
  const uint64_t hi = (uint64_t)_mm_extract_epi64(c, 1);
  const uint64_t sum = lo + v;
  return _mm_set_epi64x((long long)(hi + (sum < lo ? 1 : 0)), (long long)sum);
}

}  // namespace

AES_NI_TARGET static uint32_t sub_word_ni(uint32_t w) {
  // AESKEYGENASSIST returns SubWord of dword 1 in dword 0; the dwords hold
  // the word's bytes in memory order, hence the swaps.
  __m128i x = _mm_set_epi32(0, 0, (int)__builtin_bswap32(w), 0);
  x = _mm_aeskeygenassist_si128(x, 0);
  return __builtin_bswap32((uint32_t)_mm_cvtsi128_si32(x));
}

AES_NI_TARGET static void inv_mix_round_ni(uint32_t out[4], const uint32_t in[4]) {
  _mm_storeu_si128((__m128i *)out, swap_words(_mm_aesimc_si128(load_rk(in))));
}

crypto_status_t aes_set_key_ni(aes_ctx_t *ctx, const uint8_t *key, uint64_t key_bits) {
  return aes_expand_key(ctx, key, key_bits, sub_word_ni, inv_mix_round_ni);
}

AES_NI_TARGET crypto_status_t aes_encrypt_block_ni(void *key_ctx, const uint8_t *in, uint8_t *out) {
  const aes_ctx_t *ctx = (const aes_ctx_t *)key_ctx;
  const uint32_t *rk = ctx->enc_rk;
  __m128i x = _mm_xor_si128(load(in), load_rk(rk));
  for (uint32_t r = 1; r < ctx->rounds; r++) x = _mm_aesenc_si128(x, load_rk(rk + 4 * r));
  store(out, _mm_aesenclast_si128(x, load_rk(rk + 4 * ctx->rounds)));
  return CRYPTO_OK;
}

AES_NI_TARGET crypto_status_t aes_decrypt_block_ni(void *key_ctx, const uint8_t *in, uint8_t *out) {
  const aes_ctx_t *ctx = (const aes_ctx_t *)key_ctx;
  const uint32_t *rk = ctx->dec_rk;
  __m128i x = _mm_xor_si128(load(in), load_rk(rk));
  for (uint32_t r = 1; r < ctx->rounds; r++) x = _mm_aesdec_si128(x, load_rk(rk + 4 * r));
  store(out, _mm_aesdeclast_si128(x, load_rk(rk + 4 * ctx->rounds)));
  return CRYPTO_OK;
}

AES_NI_TARGET void aes_ni_ecb_encrypt(const aes_ctx_t *ctx, const uint8_t *in, uint64_t nblocks,
                                      uint8_t *out) {
  keys_t k;
  load_keys(&k, ctx->enc_rk, ctx->rounds);
  for (; nblocks >= 8; nblocks -= 8, in += 128, out += 128) {
    __m128i x[8];
    for (int i = 0; i < 8; i++) x[i] = load(in + 16 * i);
    enc_n<8>(k, x);
    for (int i = 0; i < 8; i++) store(out + 16 * i, x[i]);
  }
  for (; nblocks > 0; nblocks--, in += 16, out += 16) store(out, enc1(k, load(in)));
  secure_zero(&k, sizeof k);
}

AES_NI_TARGET void aes_ni_ecb_decrypt(const aes_ctx_t *ctx, const uint8_t *in, uint64_t nblocks,
                                      uint8_t *out) {
  keys_t k;
  load_keys(&k, ctx->dec_rk, ctx->rounds);
  for (; nblocks >= 8; nblocks -= 8, in += 128, out += 128) {
    __m128i x[8];
    for (int i = 0; i < 8; i++) x[i] = load(in + 16 * i);
    dec_n<8>(k, x);
    for (int i = 0; i < 8; i++) store(out + 16 * i, x[i]);
  }
  for (; nblocks > 0; nblocks--, in += 16, out += 16) {
    __m128i x = load(in);
    dec_n<1>(k, &x);
    store(out, x);
  }
  secure_zero(&k, sizeof k);
}

AES_NI_TARGET void aes_ni_cbc_encrypt(const aes_ctx_t *ctx, uint8_t iv[16], const uint8_t *in,
                                      uint64_t nblocks, uint8_t *out) {
  keys_t k;
  load_keys(&k, ctx->enc_rk, ctx->rounds);
  __m128i c = load(iv);
  for (; nblocks > 0; nblocks--, in += 16, out += 16) {
    c = enc1(k, _mm_xor_si128(c, load(in)));
    store(out, c);
  }
  store(iv, c);
  secure_zero(&k, sizeof k);
}

AES_NI_TARGET void aes_ni_cbc_decrypt(const aes_ctx_t *ctx, uint8_t iv[16], const uint8_t *in,
                                      uint64_t nblocks, uint8_t *out) {
  keys_t k;
  load_keys(&k, ctx->dec_rk, ctx->rounds);
  __m128i prev = load(iv);
  // Every ciphertext block of a group is read before any output is
  // written, which makes in == out safe.
  for (; nblocks >= 8; nblocks -= 8, in += 128, out += 128) {
    __m128i c[8], x[8];
    for (int i = 0; i < 8; i++) x[i] = c[i] = load(in + 16 * i);
    dec_n<8>(k, x);
    store(out, _mm_xor_si128(x[0], prev));
    for (int i = 1; i < 8; i++) store(out + 16 * i, _mm_xor_si128(x[i], c[i - 1]));
    prev = c[7];
  }
  for (; nblocks > 0; nblocks--, in += 16, out += 16) {
    const __m128i c = load(in);
    __m128i x = c;
    dec_n<1>(k, &x);
    store(out, _mm_xor_si128(x, prev));
    prev = c;
  }
  store(iv, prev);
  secure_zero(&k, sizeof k);
}

AES_NI_TARGET void aes_ni_ctr(const aes_ctx_t *ctx, uint8_t counter[16], aes_ni_ctr_form_t form,
                              const uint8_t *in, uint64_t nblocks, uint8_t *out) {
  keys_t k;
  load_keys(&k, ctx->enc_rk, ctx->rounds);
  const uint64_t first = form == AES_NI_CTR_GCM ? 1 : 0;
  __m128i c = reverse(load(counter));
  for (; nblocks >= 8; nblocks -= 8, in += 128, out += 128) {
    __m128i x[8];
    // Without a carry out of the low 64 bits, one vector addition per block.
    const bool simple =
        form == AES_NI_CTR_GCM || (uint64_t)_mm_cvtsi128_si64(c) <= UINT64_MAX - 8;
    for (int i = 0; i < 8; i++) {
      const __m128i ci = simple ? (form == AES_NI_CTR_GCM
                                       ? _mm_add_epi32(c, _mm_cvtsi32_si128((int)(first + i)))
                                       : _mm_add_epi64(c, _mm_cvtsi32_si128(i)))
                                : ctr_add(c, first + (uint64_t)i, form);
      x[i] = reverse(ci);
    }
    c = ctr_add(c, 8, form);
    enc_n<8>(k, x);
    for (int i = 0; i < 8; i++) store(out + 16 * i, _mm_xor_si128(x[i], load(in + 16 * i)));
  }
  for (; nblocks > 0; nblocks--, in += 16, out += 16) {
    const __m128i x = enc1(k, reverse(ctr_add(c, first, form)));
    c = ctr_add(c, 1, form);
    store(out, _mm_xor_si128(x, load(in)));
  }
  store(counter, reverse(c));
  secure_zero(&k, sizeof k);
}

AES_NI_TARGET void aes_ni_cbc_mac(const aes_ctx_t *ctx, uint8_t mac[16], const uint8_t *in,
                                  uint64_t nblocks) {
  keys_t k;
  load_keys(&k, ctx->enc_rk, ctx->rounds);
  __m128i m = load(mac);
  for (; nblocks > 0; nblocks--, in += 16) m = enc1(k, _mm_xor_si128(m, load(in)));
  store(mac, m);
  secure_zero(&k, sizeof k);
}

AES_NI_TARGET void aes_ni_ccm_encrypt(const aes_ctx_t *ctx, uint8_t mac[16], uint8_t counter[16],
                                      const uint8_t *in, uint64_t nblocks, uint8_t *out) {
  keys_t k;
  load_keys(&k, ctx->enc_rk, ctx->rounds);
  __m128i m = load(mac);
  __m128i c = reverse(load(counter));
  for (; nblocks > 0; nblocks--, in += 16, out += 16) {
    const __m128i p = load(in);
    __m128i x[2] = {reverse(c), _mm_xor_si128(m, p)};
    enc_n<2>(k, x);
    c = ctr_add(c, 1, AES_NI_CTR_WIDE);
    m = x[1];
    store(out, _mm_xor_si128(p, x[0]));
  }
  store(mac, m);
  store(counter, reverse(c));
  secure_zero(&k, sizeof k);
}

AES_NI_TARGET void aes_ni_ccm_decrypt(const aes_ctx_t *ctx, uint8_t mac[16], uint8_t counter[16],
                                      const uint8_t *in, uint64_t nblocks, uint8_t *out) {
  if (nblocks == 0) return;
  keys_t k;
  load_keys(&k, ctx->enc_rk, ctx->rounds);
  __m128i m = load(mac);
  __m128i c = reverse(load(counter));
  // The MAC needs the plaintext, so the keystream runs one block ahead and
  // each block's MAC step shares its rounds with the next keystream block.
  __m128i ks = enc1(k, reverse(c));
  c = ctr_add(c, 1, AES_NI_CTR_WIDE);
  for (; nblocks > 1; nblocks--, in += 16, out += 16) {
    const __m128i p = _mm_xor_si128(load(in), ks);
    store(out, p);
    __m128i x[2] = {reverse(c), _mm_xor_si128(m, p)};
    enc_n<2>(k, x);
    c = ctr_add(c, 1, AES_NI_CTR_WIDE);
    ks = x[0];
    m = x[1];
  }
  const __m128i p = _mm_xor_si128(load(in), ks);
  store(out, p);
  m = enc1(k, _mm_xor_si128(m, p));
  store(mac, m);
  store(counter, reverse(c));
  secure_zero(&k, sizeof k);
}

#else  // !CPU_X86_PATHS: the table cipher block by block.

crypto_status_t aes_set_key_ni(aes_ctx_t *ctx, const uint8_t *key, uint64_t key_bits) {
  return aes_set_key_table(ctx, key, key_bits);
}
crypto_status_t aes_encrypt_block_ni(void *key_ctx, const uint8_t *in, uint8_t *out) {
  return aes_encrypt_block_table(key_ctx, in, out);
}
crypto_status_t aes_decrypt_block_ni(void *key_ctx, const uint8_t *in, uint8_t *out) {
  return aes_decrypt_block_table(key_ctx, in, out);
}

namespace {

void ctr_step(uint8_t *c, aes_ni_ctr_form_t form) {
  for (int i = 15; i >= (form == AES_NI_CTR_GCM ? 12 : 0); i--) {
    if (++c[i] != 0) break;
  }
}

void xor16(uint8_t *out, const uint8_t *a, const uint8_t *b) {
  for (int i = 0; i < 16; i++) out[i] = (uint8_t)(a[i] ^ b[i]);
}

}  // namespace

void aes_ni_ecb_encrypt(const aes_ctx_t *ctx, const uint8_t *in, uint64_t nblocks, uint8_t *out) {
  for (uint64_t i = 0; i < nblocks; i++) aes_encrypt_block_table((void *)ctx, in + 16 * i, out + 16 * i);
}
void aes_ni_ecb_decrypt(const aes_ctx_t *ctx, const uint8_t *in, uint64_t nblocks, uint8_t *out) {
  for (uint64_t i = 0; i < nblocks; i++) aes_decrypt_block_table((void *)ctx, in + 16 * i, out + 16 * i);
}
void aes_ni_cbc_encrypt(const aes_ctx_t *ctx, uint8_t iv[16], const uint8_t *in, uint64_t nblocks,
                        uint8_t *out) {
  for (uint64_t i = 0; i < nblocks; i++) {
    xor16(iv, iv, in + 16 * i);
    aes_encrypt_block_table((void *)ctx, iv, iv);
    memcpy(out + 16 * i, iv, 16);
  }
}
void aes_ni_cbc_decrypt(const aes_ctx_t *ctx, uint8_t iv[16], const uint8_t *in, uint64_t nblocks,
                        uint8_t *out) {
  uint8_t c[16];
  for (uint64_t i = 0; i < nblocks; i++) {
    memcpy(c, in + 16 * i, 16);
    aes_decrypt_block_table((void *)ctx, c, out + 16 * i);
    xor16(out + 16 * i, out + 16 * i, iv);
    memcpy(iv, c, 16);
  }
}
void aes_ni_ctr(const aes_ctx_t *ctx, uint8_t counter[16], aes_ni_ctr_form_t form,
                const uint8_t *in, uint64_t nblocks, uint8_t *out) {
  uint8_t ks[16];
  for (uint64_t i = 0; i < nblocks; i++) {
    if (form == AES_NI_CTR_GCM) ctr_step(counter, form);
    aes_encrypt_block_table((void *)ctx, counter, ks);
    if (form == AES_NI_CTR_WIDE) ctr_step(counter, form);
    xor16(out + 16 * i, in + 16 * i, ks);
  }
  secure_zero(ks, sizeof ks);
}
void aes_ni_cbc_mac(const aes_ctx_t *ctx, uint8_t mac[16], const uint8_t *in, uint64_t nblocks) {
  for (uint64_t i = 0; i < nblocks; i++) {
    xor16(mac, mac, in + 16 * i);
    aes_encrypt_block_table((void *)ctx, mac, mac);
  }
}
void aes_ni_ccm_encrypt(const aes_ctx_t *ctx, uint8_t mac[16], uint8_t counter[16],
                        const uint8_t *in, uint64_t nblocks, uint8_t *out) {
  for (uint64_t i = 0; i < nblocks; i++) {
    aes_ni_cbc_mac(ctx, mac, in + 16 * i, 1);
    aes_ni_ctr(ctx, counter, AES_NI_CTR_WIDE, in + 16 * i, 1, out + 16 * i);
  }
}
void aes_ni_ccm_decrypt(const aes_ctx_t *ctx, uint8_t mac[16], uint8_t counter[16],
                        const uint8_t *in, uint64_t nblocks, uint8_t *out) {
  for (uint64_t i = 0; i < nblocks; i++) {
    aes_ni_ctr(ctx, counter, AES_NI_CTR_WIDE, in + 16 * i, 1, out + 16 * i);
    aes_ni_cbc_mac(ctx, mac, out + 16 * i, 1);
  }
}

#endif
