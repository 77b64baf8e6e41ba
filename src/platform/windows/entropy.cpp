#include <windows.h>
#include <bcrypt.h>

#include "platform/plat_entropy.h"

crypto_status_t dev_entropy_bcrypt(void *, uint8_t *out, uint64_t n) {
  while (n > 0) {
    ULONG chunk = n > 0x40000000u ? 0x40000000u : (ULONG)n;
    if (BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
      return CRYPTO_ERR_ENTROPY;
    }
    out += chunk;
    n -= chunk;
  }
  return CRYPTO_OK;
}
