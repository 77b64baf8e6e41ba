#include "crypto/sym/byte_order.h"
#include "crypto/sym/sha1.h"

#include <string.h>

#include "crypto/sym/cpu_features.h"
#include "crypto/sym/ct.h"
#include "crypto/sym/sha_compress.h"

namespace {

const uint32_t kSha1Init[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

inline uint32_t rol32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline void sha1_compress_blocks(uint32_t st[5], const uint8_t *p, uint64_t nblocks) {
  if (cpu_has_sha_ext()) {
    sha1_compress_shani(st, p, nblocks);
  } else {
    sha1_compress_portable(st, p, nblocks);
  }
}

}  // namespace

// Compresses nblocks consecutive 64-byte blocks. The schedule lives in a
// 16-word ring; the five working variables rotate by renaming, five rounds
// per unrolled step, so no round moves registers around.
void sha1_compress_portable(uint32_t st[5], const uint8_t *p, uint64_t nblocks) {
  uint32_t w[16];
  while (nblocks--) {
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
    for (int i = 0; i < 16; i++) w[i] = load_be32(p + 4 * i);
#define SHA1_W(i) (w[(i) & 15] = rol32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i) & 15], 1))
#define F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define F2(b, c, d) ((b) ^ (c) ^ (d))
#define F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
#define SHA1_R(a, b, c, d, e, f, k, wi)            \
  do {                                              \
    e += rol32(a, 5) + f(b, c, d) + (k) + (wi);     \
    b = rol32(b, 30);                               \
  } while (0)
#define SHA1_5(f, k, w0, w1, w2, w3, w4) \
  do {                                   \
    SHA1_R(a, b, c, d, e, f, k, w0);     \
    SHA1_R(e, a, b, c, d, f, k, w1);     \
    SHA1_R(d, e, a, b, c, f, k, w2);     \
    SHA1_R(c, d, e, a, b, f, k, w3);     \
    SHA1_R(b, c, d, e, a, f, k, w4);     \
  } while (0)
    for (int i = 0; i < 15; i += 5) SHA1_5(F1, 0x5A827999u, w[i], w[i + 1], w[i + 2], w[i + 3], w[i + 4]);
    SHA1_5(F1, 0x5A827999u, w[15], SHA1_W(16), SHA1_W(17), SHA1_W(18), SHA1_W(19));
    for (int i = 20; i < 40; i += 5)
      SHA1_5(F2, 0x6ED9EBA1u, SHA1_W(i), SHA1_W(i + 1), SHA1_W(i + 2), SHA1_W(i + 3), SHA1_W(i + 4));
    for (int i = 40; i < 60; i += 5)
      SHA1_5(F3, 0x8F1BBCDCu, SHA1_W(i), SHA1_W(i + 1), SHA1_W(i + 2), SHA1_W(i + 3), SHA1_W(i + 4));
    for (int i = 60; i < 80; i += 5)
      SHA1_5(F2, 0xCA62C1D6u, SHA1_W(i), SHA1_W(i + 1), SHA1_W(i + 2), SHA1_W(i + 3), SHA1_W(i + 4));
#undef SHA1_5
#undef SHA1_R
#undef F3
#undef F2
#undef F1
#undef SHA1_W
    st[0] += a; st[1] += b; st[2] += c; st[3] += d; st[4] += e;
    p += 64;
  }
}

void sha1_init(sha1_ctx_t *ctx) {
  memset(ctx, 0, sizeof *ctx);
  memcpy(ctx->state, kSha1Init, sizeof kSha1Init);
}

void sha1_update(sha1_ctx_t *ctx, const uint8_t *data, uint64_t len) {
  if (len == 0) return;
  ctx->bits += len << 3;
  // Masked so that a context restored from outside can never index past
  // the block buffer.
  uint32_t fill = ctx->fill & 63;
  if (fill) {
    uint64_t take = 64 - fill;
    if (len < take) {
      memcpy(ctx->block + fill, data, len);
      ctx->fill = fill + (uint32_t)len;
      return;
    }
    memcpy(ctx->block + fill, data, take);
    sha1_compress_blocks(ctx->state, ctx->block, 1);
    data += take;
    len -= take;
  }
  if (len >= 64) {
    sha1_compress_blocks(ctx->state, data, len / 64);
    data += len & ~(uint64_t)63;
    len &= 63;
  }
  if (len) memcpy(ctx->block, data, len);
  ctx->fill = (uint32_t)len;
}

void sha1_final(sha1_ctx_t *ctx, uint8_t *out) {
  uint32_t fill = ctx->fill & 63;
  ctx->block[fill++] = 0x80;
  if (fill > 56) {
    memset(ctx->block + fill, 0, 64 - fill);
    sha1_compress_blocks(ctx->state, ctx->block, 1);
    fill = 0;
  }
  memset(ctx->block + fill, 0, 56 - fill);
  store_be32(ctx->block + 56, (uint32_t)(ctx->bits >> 32));
  store_be32(ctx->block + 60, (uint32_t)ctx->bits);
  sha1_compress_blocks(ctx->state, ctx->block, 1);
  for (int i = 0; i < 5; i++) store_be32(out + 4 * i, ctx->state[i]);
  secure_zero(ctx, sizeof *ctx);
  memcpy(ctx->state, kSha1Init, sizeof kSha1Init);
}

void sha1_digest(const uint8_t *data, uint64_t len, uint8_t *out) {
  sha1_ctx_t ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, data, len);
  sha1_final(&ctx, out);
  secure_zero(&ctx, sizeof ctx);
}

crypto_status_t sha1_self_test(void) {
  static const uint8_t kExpected[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                        0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  uint8_t out[20];
  sha1_ctx_t ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, (const uint8_t *)"abc", 3);
  sha1_final(&ctx, out);
  return ct_memdiff(out, kExpected, sizeof out) ? CRYPTO_ERR_SELF_TEST : CRYPTO_OK;
}
