#ifndef TOLVEX_PLATFORM_PLAT_ENTROPY_H
#define TOLVEX_PLATFORM_PLAT_ENTROPY_H

#include "tolvex/crypto_types.h"

/* The entropy source of every device's random generator (an entropy_fn_t):
 * exactly n bytes from the system's generator, or CRYPTO_ERR_ENTROPY. ctx
 * is unused. */
#if defined(_WIN32)
crypto_status_t dev_entropy_bcrypt(void *ctx, uint8_t *out, uint64_t n);
constexpr entropy_fn_t DEV_ENTROPY_SOURCE = dev_entropy_bcrypt;
#else
crypto_status_t dev_entropy_urandom(void *ctx, uint8_t *out, uint64_t n);
constexpr entropy_fn_t DEV_ENTROPY_SOURCE = dev_entropy_urandom;
#endif

#endif
