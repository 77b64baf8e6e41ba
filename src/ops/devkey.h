/* Block functions for secret keys that only the device holds: every block
 * goes to the device as one command (nothing is batched), so the generic
 * modes run unchanged on the host while the device enciphers.
 *
 * Each callback: 215 (CRYPTO_ERR_CONTEXT) for a null context, a context
 * without device or a key type the callback does not serve, with no frame
 * sent; 208 (CRYPTO_ERR_CALLBACK) when the device command fails, its
 * dev_status_t kept in the context's status; else 0. in may equal out.
 */
#ifndef TOLVEX_OPS_DEVKEY_H
#define TOLVEX_OPS_DEVKEY_H

#include <stdint.h>

#include "crypto/sym/block.h"

struct device_t;

/* The key context handed to the modes; begins with the cipher_key_ctx_t
 * head. Filled by cipher_bind_key, lives for one engine call. */
struct device_key_ref_t {
  uint64_t block_size; /* AES 16, Kalyna 16/32/64, GOST 8 */
  uint64_t unused;
  device_t *dev;
  uint8_t file_index;  /* the key's head_index */
  uint8_t obj_type;    /* 11..15 */
  uint32_t status;     /* dev_status_t of the last failed command */
};
static_assert(sizeof(device_key_ref_t) == 32 || sizeof(void *) != 8, "the binding's layout");

/* block_fn_t, type 11. */
crypto_status_t devkey_aes_encrypt_block(void *ctx, const uint8_t *in, uint8_t *out);
crypto_status_t devkey_aes_decrypt_block(void *ctx, const uint8_t *in, uint8_t *out);
/* block_fn_t, types 12..14, blocks of the context's size. */
crypto_status_t devkey_kalyna_encrypt_block(void *ctx, const uint8_t *in, uint8_t *out);
crypto_status_t devkey_kalyna_decrypt_block(void *ctx, const uint8_t *in, uint8_t *out);
/* block_fn_t, type 15. */
crypto_status_t devkey_gost_encrypt_block(void *ctx, const uint8_t *in, uint8_t *out);
crypto_status_t devkey_gost_decrypt_block(void *ctx, const uint8_t *in, uint8_t *out);
/* mac_init_fn_t and mac_step_fn_t, type 15: the chaining value lives on
 * the device (one chain per device, see cipher.h for who holds it). */
crypto_status_t devkey_gost_mac_init(void *ctx);
crypto_status_t devkey_gost_mac_step(void *ctx, const uint8_t block[8], uint32_t *mac_out);

#endif
