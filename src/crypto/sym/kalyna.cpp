#include "crypto/sym/kalyna.h"

#include <stddef.h>
#include <string.h>

#include "crypto/sym/ct.h"

static_assert(offsetof(kalyna_ctx_t, block_size) == offsetof(cipher_key_ctx_t, block_size));

namespace {

constexpr uint8_t kSbox[4][256] =
#include "crypto/sym/kalyna_sbox.inc"
    ;

// Rows of the circulant MDS matrix and of its inverse: M[k][j] = v[(j - k) mod 8].
constexpr uint8_t kMds[8] = {0x01, 0x01, 0x05, 0x01, 0x08, 0x06, 0x07, 0x04};
constexpr uint8_t kInvMds[8] = {0xAD, 0x95, 0x76, 0xA8, 0x2F, 0x49, 0xD7, 0xCA};

constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  unsigned x = a, r = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11D;
  }
  return (uint8_t)r;
}

// One routine serves the compile-time built-in set and kalyna_build_tables.
// Takes row pointers (uint8_t (*)[256], uint64_t (*)[256]) because constant
// evaluation does not allow walking one flat pointer across rows.
constexpr void build(const uint8_t (*sbox)[256], uint8_t (*inv_sbox)[256], uint64_t (*ttab)[256],
                     uint64_t (*inv_ttab)[256]) {
  if (ttab != nullptr) {
    for (unsigned r = 0; r < 8; r++)
      for (unsigned x = 0; x < 256; x++) {
        const uint8_t s = sbox[r % 4][x];
        uint64_t w = 0;
        for (unsigned k = 0; k < 8; k++) w |= (uint64_t)gf_mul(kMds[(r - k) & 7], s) << (8 * k);
        ttab[r][x] = w;
      }
  }
  if (inv_sbox == nullptr) return;
  for (unsigned j = 0; j < 4; j++)
    for (unsigned x = 0; x < 256; x++) inv_sbox[j][sbox[j][x]] = (uint8_t)x;
  if (inv_ttab == nullptr) return;
  for (unsigned r = 0; r < 8; r++)
    for (unsigned x = 0; x < 256; x++) {
      const uint8_t s = inv_sbox[r % 4][x];
      uint64_t w = 0;
      for (unsigned k = 0; k < 8; k++) w |= (uint64_t)gf_mul(kInvMds[(r - k) & 7], s) << (8 * k);
      inv_ttab[r][x] = w;
    }
}

constexpr kalyna_tables_t make_builtin() {
  kalyna_tables_t t{};
  for (unsigned j = 0; j < 4; j++)
    for (unsigned x = 0; x < 256; x++) t.sbox[j][x] = kSbox[j][x];
  build(t.sbox, t.inv_sbox, t.ttab, t.inv_ttab);
  return t;
}

inline uint64_t load64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}

inline void store64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}

inline uint8_t byte_of(uint64_t w, unsigned r) { return (uint8_t)(w >> (8 * r)); }

// Row shift of row r for a block of NB words.
template <unsigned NB>
constexpr unsigned shift(unsigned r) {
  return NB == 2 ? r / 4 : NB == 4 ? r / 2 : r;
}

using table_t = const uint64_t (*)[256];

// S-boxes, row shift and MDS in one pass: 8 look-ups per column.
template <unsigned NB>
inline void round_nokey(table_t T, const uint64_t *s, uint64_t *o) {
  for (unsigned c = 0; c < NB; c++) {
    o[c] = T[0][byte_of(s[(c + NB - shift<NB>(0)) % NB], 0)] ^
           T[1][byte_of(s[(c + NB - shift<NB>(1)) % NB], 1)] ^
           T[2][byte_of(s[(c + NB - shift<NB>(2)) % NB], 2)] ^
           T[3][byte_of(s[(c + NB - shift<NB>(3)) % NB], 3)] ^
           T[4][byte_of(s[(c + NB - shift<NB>(4)) % NB], 4)] ^
           T[5][byte_of(s[(c + NB - shift<NB>(5)) % NB], 5)] ^
           T[6][byte_of(s[(c + NB - shift<NB>(6)) % NB], 6)] ^
           T[7][byte_of(s[(c + NB - shift<NB>(7)) % NB], 7)];
  }
}

// Decryption round: inverse row shift, inverse S-boxes and inverse MDS.
template <unsigned NB>
inline void inv_round_nokey(table_t IT, const uint64_t *s, uint64_t *o) {
  for (unsigned c = 0; c < NB; c++) {
    o[c] = IT[0][byte_of(s[(c + shift<NB>(0)) % NB], 0)] ^
           IT[1][byte_of(s[(c + shift<NB>(1)) % NB], 1)] ^
           IT[2][byte_of(s[(c + shift<NB>(2)) % NB], 2)] ^
           IT[3][byte_of(s[(c + shift<NB>(3)) % NB], 3)] ^
           IT[4][byte_of(s[(c + shift<NB>(4)) % NB], 4)] ^
           IT[5][byte_of(s[(c + shift<NB>(5)) % NB], 5)] ^
           IT[6][byte_of(s[(c + shift<NB>(6)) % NB], 6)] ^
           IT[7][byte_of(s[(c + shift<NB>(7)) % NB], 7)];
  }
}

// IT holds the inverse S-box too; feeding it S(x) leaves the inverse MDS alone.
template <unsigned NB>
inline void inv_mix(const kalyna_ctx_t *ctx, uint64_t *s) {
  table_t IT = (table_t)ctx->inv_ttab;
  const uint8_t *S = ctx->sbox;
  for (unsigned c = 0; c < NB; c++) {
    uint64_t w = s[c], o = 0;
    for (unsigned r = 0; r < 8; r++) o ^= IT[r][S[(r % 4) * 256 + byte_of(w, r)]];
    s[c] = o;
  }
}

template <unsigned NB>
void encrypt_nb(const kalyna_ctx_t *ctx, const uint8_t *in, uint8_t *out) {
  table_t T = (table_t)ctx->ttab;
  const uint64_t *rk = ctx->enc_rk;
  const unsigned nr = (unsigned)ctx->nr;
  uint64_t a[NB], b[NB];
  for (unsigned c = 0; c < NB; c++) a[c] = load64(in + 8 * c) + rk[c];
  for (unsigned i = 1; i < nr; i++) {
    round_nokey<NB>(T, a, b);
    for (unsigned c = 0; c < NB; c++) a[c] = b[c] ^ rk[i * NB + c];
  }
  round_nokey<NB>(T, a, b);
  for (unsigned c = 0; c < NB; c++) store64(out + 8 * c, b[c] + rk[nr * NB + c]);
}

template <unsigned NB>
void decrypt_nb(const kalyna_ctx_t *ctx, const uint8_t *in, uint8_t *out) {
  table_t IT = (table_t)ctx->inv_ttab;
  const uint8_t *IS = ctx->inv_sbox;
  const uint64_t *rk = ctx->dec_rk;
  const unsigned nr = (unsigned)ctx->nr;
  uint64_t a[NB], b[NB];
  for (unsigned c = 0; c < NB; c++) a[c] = load64(in + 8 * c) - rk[nr * NB + c];
  inv_mix<NB>(ctx, a);
  for (unsigned i = nr - 1; i >= 1; i--) {
    inv_round_nokey<NB>(IT, a, b);
    for (unsigned c = 0; c < NB; c++) a[c] = b[c] ^ rk[i * NB + c];
  }
  for (unsigned c = 0; c < NB; c++) {
    uint64_t w = 0;
    for (unsigned r = 0; r < 8; r++)
      w |= (uint64_t)IS[(r % 4) * 256 + byte_of(a[(c + shift<NB>(r)) % NB], r)] << (8 * r);
    b[c] = w - rk[c];
  }
  for (unsigned c = 0; c < NB; c++) store64(out + 8 * c, b[c]);
  secure_zero(a, sizeof a);
  secure_zero(b, sizeof b);
}

// Key schedule for NB words per block and NK key words (NK = NB or 2 NB).
template <unsigned NB, unsigned NK>
void schedule(kalyna_ctx_t *ctx, const uint8_t *key) {
  table_t T = (table_t)ctx->ttab;
  const unsigned nr = (unsigned)ctx->nr;
  uint64_t k[NK], kt[NB], t[NB], u[NB], ktr[NB];
  for (unsigned j = 0; j < NK; j++) k[j] = load64(key + 8 * j);
  const uint64_t *k0 = k, *k1 = k + (NK - NB);

  for (unsigned c = 0; c < NB; c++) t[c] = (c == 0 ? NB + NK + 1 : 0) + k0[c];
  round_nokey<NB>(T, t, u);
  for (unsigned c = 0; c < NB; c++) u[c] ^= k1[c];
  round_nokey<NB>(T, u, t);
  for (unsigned c = 0; c < NB; c++) t[c] += k0[c];
  round_nokey<NB>(T, t, kt);

  uint64_t *rk = ctx->enc_rk;
  unsigned i = 0;
  for (;;) {
    for (unsigned half = 0; half < NK / NB; half++) {
      const uint64_t tmv = 0x0001000100010001ull << (i / 2);
      for (unsigned c = 0; c < NB; c++) ktr[c] = kt[c] + tmv;
      for (unsigned c = 0; c < NB; c++) t[c] = k[half * NB + c] + ktr[c];
      round_nokey<NB>(T, t, u);
      for (unsigned c = 0; c < NB; c++) u[c] ^= ktr[c];
      round_nokey<NB>(T, u, t);
      for (unsigned c = 0; c < NB; c++) rk[i * NB + c] = t[c] + ktr[c];
      if (i == nr) goto even_done;
      i += 2;
    }
    const uint64_t first = k[0];
    for (unsigned j = 0; j + 1 < NK; j++) k[j] = k[j + 1];
    k[NK - 1] = first;
  }
even_done:
  // Odd keys: the previous even key rotated left by 2 NB + 3 bytes.
  for (unsigned r = 1; r < nr; r += 2) {
    uint8_t src[8 * NB], dst[8 * NB];
    for (unsigned c = 0; c < NB; c++) store64(src + 8 * c, rk[(r - 1) * NB + c]);
    for (unsigned j = 0; j < 8 * NB; j++) dst[j] = src[(j + 2 * NB + 3) % (8 * NB)];
    for (unsigned c = 0; c < NB; c++) rk[r * NB + c] = load64(dst + 8 * c);
    secure_zero(src, sizeof src);
    secure_zero(dst, sizeof dst);
  }
  memcpy(ctx->dec_rk, ctx->enc_rk, sizeof ctx->dec_rk);
  for (unsigned r = 1; r < nr; r++) inv_mix<NB>(ctx, ctx->dec_rk + r * NB);
  secure_zero(k, sizeof k);
  secure_zero(kt, sizeof kt);
  secure_zero(t, sizeof t);
  secure_zero(u, sizeof u);
  secure_zero(ktr, sizeof ktr);
}

// DSTU 7624:2014 examples. Encryption: key bytes 00 01 02 ..., plaintext
// counting on from the key's last byte. Decryption: key bytes counting
// down to 00, ciphertext counting down to the key's length.
struct kat_params {
  uint8_t block, key;
};
constexpr kat_params kKatParams[5] = {{16, 16}, {16, 32}, {32, 32}, {32, 64}, {64, 64}};
constexpr uint8_t kEncExpected[5][64] = {
    {
     0x81, 0xbf, 0x1c, 0x7d, 0x77, 0x9b, 0xac, 0x20, 0xe1, 0xc9, 0xea, 0x39,
     0xb4, 0xd2, 0xad, 0x06,},
    {
     0x58, 0xec, 0x3e, 0x09, 0x10, 0x00, 0x15, 0x8a, 0x11, 0x48, 0xf7, 0x16,
     0x6f, 0x33, 0x4f, 0x14,},
    {
     0xf6, 0x6e, 0x3d, 0x57, 0x0e, 0xc9, 0x21, 0x35, 0xae, 0xda, 0xe3, 0x23,
     0xdc, 0xbd, 0x2a, 0x8c, 0xa0, 0x39, 0x63, 0xec, 0x20, 0x6a, 0x0d, 0x5a,
     0x88, 0x38, 0x5c, 0x24, 0x61, 0x7f, 0xd9, 0x2c,},
    {
     0x60, 0x69, 0x90, 0xe9, 0xe6, 0xb7, 0xb6, 0x7a, 0x4b, 0xd6, 0xd8, 0x93,
     0xd7, 0x22, 0x68, 0xb7, 0x8e, 0x02, 0xc8, 0x3c, 0x3c, 0xd7, 0xe1, 0x02,
     0xfd, 0x2e, 0x74, 0xa8, 0xfd, 0xfe, 0x5d, 0xd9,},
    {
     0x4a, 0x26, 0xe3, 0x1b, 0x81, 0x1c, 0x35, 0x6a, 0xa6, 0x1d, 0xd6, 0xca,
     0x05, 0x96, 0x23, 0x1a, 0x67, 0xba, 0x83, 0x54, 0xaa, 0x47, 0xf3, 0xa1,
     0x3e, 0x1d, 0xee, 0xc3, 0x20, 0xeb, 0x56, 0xb8, 0x95, 0xd0, 0xf4, 0x17,
     0x17, 0x5b, 0xab, 0x66, 0x2f, 0xd6, 0xf1, 0x34, 0xbb, 0x15, 0xc8, 0x6c,
     0xcb, 0x90, 0x6a, 0x26, 0x85, 0x6e, 0xfe, 0xb7, 0xc5, 0xbc, 0x64, 0x72,
     0x94, 0x0d, 0xd9, 0xd9,},
};
constexpr uint8_t kDecExpected[5][64] = {
    {
     0x72, 0x91, 0xef, 0x2b, 0x47, 0x0c, 0xc7, 0x84, 0x6f, 0x09, 0xc2, 0x30,
     0x39, 0x73, 0xda, 0xd7,},
    {
     0xf3, 0x6d, 0xb4, 0x56, 0xce, 0xfd, 0xdf, 0xe1, 0xb4, 0x5b, 0x5f, 0x70,
     0x30, 0xca, 0xd9, 0x96,},
    {
     0x7f, 0xc5, 0x23, 0x78, 0x96, 0x67, 0x4e, 0x86, 0x03, 0xc1, 0xe9, 0xb0,
     0x3f, 0x8b, 0x4b, 0xa3, 0xab, 0x5b, 0x7c, 0x59, 0x2c, 0x3f, 0xc3, 0xd3,
     0x61, 0xed, 0xd1, 0x25, 0x86, 0xb2, 0x0f, 0xe3,},
    {
     0x18, 0x31, 0x7a, 0x27, 0x67, 0xda, 0xd4, 0x82, 0xbc, 0xcd, 0x07, 0xb9,
     0xa1, 0x78, 0x8d, 0x07, 0x5e, 0x70, 0x98, 0x18, 0x9e, 0x5f, 0x84, 0x97,
     0x2d, 0x0b, 0x91, 0x6d, 0x79, 0xba, 0x6a, 0xe0,},
    {
     0xce, 0x80, 0x84, 0x33, 0x25, 0xa0, 0x52, 0x52, 0x1b, 0xea, 0xd7, 0x14,
     0xe6, 0xa9, 0xd8, 0x29, 0xfd, 0x38, 0x1e, 0x0e, 0xe9, 0xa8, 0x45, 0xbd,
     0x92, 0x04, 0x45, 0x54, 0xd9, 0xfa, 0x46, 0xa3, 0x75, 0x7f, 0xef, 0xdb,
     0x85, 0x3b, 0xb1, 0xf2, 0x97, 0xff, 0x9d, 0x83, 0x3b, 0x75, 0xe6, 0x6a,
     0xaf, 0x41, 0x57, 0xab, 0xb5, 0x29, 0x1b, 0xdc, 0xf0, 0x94, 0xbb, 0x13,
     0xaa, 0x5a, 0xff, 0x22,},
};

// Set index and direction (1 encrypt) in the order of the test.
constexpr uint8_t kKatOrder[10][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}, {2, 1},
                                      {3, 1}, {2, 0}, {3, 0}, {4, 1}, {4, 0}};

}  // namespace

constinit const kalyna_tables_t kalyna_builtin_tables = make_builtin();

uint8_t kalyna_gf256_mul(uint8_t a, uint8_t b) { return gf_mul(a, b); }

void kalyna_build_tables(const uint8_t *sbox, uint8_t *inv_sbox, uint64_t *ttab,
                         uint64_t *inv_ttab) {
  build((const uint8_t(*)[256])sbox, (uint8_t(*)[256])inv_sbox, (uint64_t(*)[256])ttab,
        (uint64_t(*)[256])inv_ttab);
}

crypto_status_t kalyna_set_key(kalyna_ctx_t *ctx, uint64_t block_bytes, const uint8_t *key,
                               uint64_t key_bytes, const uint8_t *sbox, const uint8_t *inv_sbox,
                               const uint64_t *ttab, const uint64_t *inv_ttab) {
  if (ctx == nullptr) return CRYPTO_ERR_BAD_ARG;
  memset(ctx, 0, sizeof *ctx);
  crypto_status_t st = CRYPTO_OK;
  if (block_bytes != 16 && block_bytes != 32 && block_bytes != 64) {
    st = CRYPTO_ERR_ALGORITHM;
  } else if (!(key_bytes == block_bytes || (key_bytes == 2 * block_bytes && block_bytes != 64))) {
    st = CRYPTO_ERR_KEY_SIZE;
  } else if (key == nullptr) {
    st = CRYPTO_ERR_BAD_ARG;
  }
  if (st != CRYPTO_OK) return st;  // cleared: block size 0, no mode accepts it

  const bool own = sbox != nullptr && inv_sbox != nullptr && ttab != nullptr && inv_ttab != nullptr;
  ctx->sbox = own ? sbox : &kalyna_builtin_tables.sbox[0][0];
  ctx->inv_sbox = own ? inv_sbox : &kalyna_builtin_tables.inv_sbox[0][0];
  ctx->ttab = own ? ttab : &kalyna_builtin_tables.ttab[0][0];
  ctx->inv_ttab = own ? inv_ttab : &kalyna_builtin_tables.inv_ttab[0][0];
  const bool long_key = key_bytes != block_bytes;
  ctx->nr = block_bytes == 64 ? 18 : block_bytes == 32 ? (long_key ? 18 : 14) : (long_key ? 14 : 10);
  switch (block_bytes) {
    case 16: ctx->nb = 2; long_key ? schedule<2, 4>(ctx, key) : schedule<2, 2>(ctx, key); break;
    case 32: ctx->nb = 4; long_key ? schedule<4, 8>(ctx, key) : schedule<4, 4>(ctx, key); break;
    default: ctx->nb = 8; schedule<8, 8>(ctx, key); break;
  }
  // Published last: until here the modes see block size 0 and refuse.
  ctx->block_size = block_bytes;
  return CRYPTO_OK;
}

crypto_status_t kalyna_encrypt_block(void *key_ctx, const uint8_t *in, uint8_t *out) {
  const kalyna_ctx_t *ctx = (const kalyna_ctx_t *)key_ctx;
  switch (ctx->nb) {
    case 2: encrypt_nb<2>(ctx, in, out); return CRYPTO_OK;
    case 4: encrypt_nb<4>(ctx, in, out); return CRYPTO_OK;
    case 8: encrypt_nb<8>(ctx, in, out); return CRYPTO_OK;
    default: return CRYPTO_ERR_CONTEXT;
  }
}

crypto_status_t kalyna_decrypt_block(void *key_ctx, const uint8_t *in, uint8_t *out) {
  const kalyna_ctx_t *ctx = (const kalyna_ctx_t *)key_ctx;
  switch (ctx->nb) {
    case 2: decrypt_nb<2>(ctx, in, out); return CRYPTO_OK;
    case 4: decrypt_nb<4>(ctx, in, out); return CRYPTO_OK;
    case 8: decrypt_nb<8>(ctx, in, out); return CRYPTO_OK;
    default: return CRYPTO_ERR_CONTEXT;
  }
}

crypto_status_t kalyna_self_test(void) {
  for (const auto &t : kKatOrder) {
    const kat_params p = kKatParams[t[0]];
    const bool enc = t[1] != 0;
    uint8_t key[64], in[64], out[64];
    for (unsigned i = 0; i < p.key; i++) key[i] = (uint8_t)(enc ? i : p.key - 1 - i);
    for (unsigned i = 0; i < p.block; i++)
      in[i] = (uint8_t)(enc ? p.key + i : p.key + p.block - 1 - i);
    kalyna_ctx_t ctx;
    kalyna_set_key(&ctx, p.block, key, p.key, nullptr, nullptr, nullptr, nullptr);
    // A failed setup leaves the block functions refusing: out keeps its fill.
    memset(out, 0, sizeof out);
    if (enc)
      kalyna_encrypt_block(&ctx, in, out);
    else
      kalyna_decrypt_block(&ctx, in, out);
    const uint8_t *want = enc ? kEncExpected[t[0]] : kDecExpected[t[0]];
    const bool bad = ct_memdiff(out, want, p.block) != 0;
    secure_zero(&ctx, sizeof ctx);
    if (bad) return CRYPTO_ERR_SELF_TEST;
  }
  return CRYPTO_OK;
}
