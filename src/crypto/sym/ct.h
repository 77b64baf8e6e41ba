/* Constant-time comparison and wiping.
 *
 * ct_memdiff: OR over all positions of a[i] ^ b[i]; 0 means equal (also for
 * len 0, where neither buffer is read). Every byte is read, with no early
 * exit, so the time depends on len only. Use it for every tag, MAC and
 * unwrap check; test the result for non-zero only.
 *
 * secure_zero: writes 0 to len bytes through volatile stores that the
 * optimiser cannot drop, even when the buffer dies right after. len 0 does
 * nothing; buf may be null only when len is 0.
 */
#ifndef TOLVEX_CRYPTO_SYM_CT_H
#define TOLVEX_CRYPTO_SYM_CT_H

#include <stdint.h>

uint8_t ct_memdiff(const uint8_t *a, const uint8_t *b, uint64_t len);
void secure_zero(void *buf, uint64_t len);

#endif
