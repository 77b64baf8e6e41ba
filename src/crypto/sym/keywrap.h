/* Key wraps over the block-function interface (block.h):
 * - the AES key wrap of RFC 3394 (default IV A6A6A6A6A6A6A6A6);
 * - the DSTU 7624 key wrap (KW) with Kalyna and its padded form;
 * - a two-pass GOST 28147-89 wrap of a 32-byte key into 44 bytes (RFC
 *   3217's structure: GOST MAC as check value, CFB, reversal, CFB under a
 *   fixed IV);
 * - a two-pass Kalyna-256 wrap of a 32-byte key into 96 bytes (the same
 *   structure with the DSTU CMAC and DSTU CFB).
 *
 * A null block function (and, for the GOST wrap, null MAC callbacks)
 * selects the cipher's own: AES and DSTU KW unwrap take the decrypting
 * function, everything else the encrypting one. Device-held keys pass
 * their own callbacks and key context.
 *
 * Results: 209 (CRYPTO_ERR_BAD_ARG) for null pointers, a key context of
 * the wrong block size and lengths outside the limits below; 219
 * (CRYPTO_ERR_UNWRAP) for every integrity failure on unwrapping (IV, zero
 * block, padding, MAC); errors of block functions and MAC callbacks are
 * returned unchanged. Integrity checks compare with ct_memdiff, and a
 * failed unwrap writes nothing to out: the key is never released. Work
 * buffers live on the stack and are wiped on every path.
 *
 * out_len (where present) is in/out: the capacity of out on entry, the
 * length written on success. A capacity below the result gives 209 with
 * out untouched and *out_len set to the length needed.
 */
#ifndef TOLVEX_CRYPTO_SYM_KEYWRAP_H
#define TOLVEX_CRYPTO_SYM_KEYWRAP_H

#include <stdint.h>

#include "crypto/sym/block.h"
#include "crypto/sym/cmac.h"
#include "tolvex/crypto_types.h"

/* RFC 3394, index-based form. Wrap: key block size 16; in_len a multiple
 * of 8 from 16 to 256; result in_len + 8 bytes. Unwrap: in_len a multiple
 * of 8 from 24 to 264; result in_len - 8 bytes. */
crypto_status_t keywrap_aes_wrap(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                 uint64_t in_len, uint8_t *out, uint64_t *out_len);
crypto_status_t keywrap_aes_unwrap(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                   uint64_t in_len, uint8_t *out, uint64_t *out_len);

/* DSTU 7624 KW with a Kalyna key context (block n of 16, 32 or 64).
 * Wrap: len non-zero, a multiple of n and at most 256; result len + n.
 * Unwrap: len a multiple of n from 2n to 2n + 256; result len - n.
 * Padded wrap: len 1 to 256; the message is followed by its bit length
 * (n/2 bytes, little-endian), 0x80 and zeros up to a multiple of n, then
 * wrapped: roundup(len + n/2 + 1, n) + n bytes. Padded unwrap checks that
 * padding and the length field. */
crypto_status_t keywrap_dstu7624_wrap(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                      uint64_t in_len, uint8_t *out, uint64_t *out_len);
crypto_status_t keywrap_dstu7624_unwrap(block_fn_t block_fn, void *key_ctx, const uint8_t *in,
                                        uint64_t in_len, uint8_t *out, uint64_t *out_len);
crypto_status_t keywrap_dstu7624_wrap_padded(block_fn_t block_fn, void *key_ctx,
                                             const uint8_t *in, uint64_t in_len, uint8_t *out,
                                             uint64_t *out_len);
crypto_status_t keywrap_dstu7624_unwrap_padded(block_fn_t block_fn, void *key_ctx,
                                               const uint8_t *in, uint64_t in_len, uint8_t *out,
                                               uint64_t *out_len);

/* The KW cores, for callers that already checked their arguments. The
 * wrap core reads len message bytes from work (which must have room for n
 * more), appends n zero bytes, runs the 6(V - 1) steps there and copies
 * len + n bytes to out. The unwrap core copies len bytes of in into work,
 * runs the inverse steps there and checks that the last n bytes are zero
 * (219 otherwise); *out_len receives len - n and the key stays in work. */
crypto_status_t keywrap_dstu7624_wrap_core(block_fn_t block_fn, void *key_ctx, uint8_t *work,
                                           uint64_t len, uint64_t n, uint8_t *out,
                                           uint64_t *out_len);
crypto_status_t keywrap_dstu7624_unwrap_core(block_fn_t block_fn, void *key_ctx,
                                             const uint8_t *in, uint64_t len, uint64_t n,
                                             uint8_t *work, uint64_t *out_len);

/* Two-pass GOST 28147-89 wrap: key block size 8. out = 44 bytes. */
crypto_status_t keywrap_gost89_wrap(block_fn_t block_fn, mac_init_fn_t mac_init_fn,
                                    mac_step_fn_t mac_step_fn, void *key_ctx, const uint8_t iv[8],
                                    const uint8_t cek[32], uint8_t out[44]);
crypto_status_t keywrap_gost89_unwrap(block_fn_t block_fn, mac_init_fn_t mac_init_fn,
                                      mac_step_fn_t mac_step_fn, void *key_ctx,
                                      const uint8_t in[44], uint8_t cek[32]);

/* Two-pass Kalyna-256 wrap: key block size 32. out = 96 bytes. */
crypto_status_t keywrap_kalyna256_wrap(block_fn_t block_fn, void *key_ctx, const uint8_t iv[32],
                                       const uint8_t cek[32], uint8_t out[96]);
crypto_status_t keywrap_kalyna256_unwrap(block_fn_t block_fn, void *key_ctx, const uint8_t in[96],
                                         uint8_t cek[32]);

/* Second-pass IVs, exposed for tests. */
extern const uint8_t keywrap_gost89_second_iv[8];
extern const uint8_t keywrap_kalyna256_second_iv[32];

#endif
