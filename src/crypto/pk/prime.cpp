#include "crypto/pk/prime.h"

#include "crypto/pk/bn_mod.h"
#include "crypto/sym/ct.h"

namespace {

const uint16_t SMALL_PRIMES[167] = {
    3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,
    71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157,
    163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251, 257,
    263, 269, 271, 277, 281, 283, 293, 307, 311, 313, 317, 331, 337, 347, 349, 353, 359, 367,
    373, 379, 383, 389, 397, 401, 409, 419, 421, 431, 433, 439, 443, 449, 457, 461, 463, 467,
    479, 487, 491, 499, 503, 509, 521, 523, 541, 547, 557, 563, 569, 571, 577, 587, 593, 599,
    601, 607, 613, 617, 619, 631, 641, 643, 647, 653, 659, 661, 673, 677, 683, 691, 701, 709,
    719, 727, 733, 739, 743, 751, 757, 761, 769, 773, 787, 797, 809, 811, 821, 823, 827, 829,
    839, 853, 857, 859, 863, 877, 881, 883, 887, 907, 911, 919, 929, 937, 941, 947, 953, 967,
    971, 977, 983, 991, 997};

}  // namespace

crypto_status_t bn_trial_division(const bn_limb_t *w, int32_t n) {
  if (n < 1 || (w[0] & 1) == 0) return 1;
  for (uint16_t p : SMALL_PRIMES) {
    if (bn_mod_word(w, p, n) == 0) return CRYPTO_ERR_COMPOSITE;
  }
  return CRYPTO_OK;
}

int32_t bn_mr_rounds(int32_t bits) {
  if (bits > 1449) return 4;
  if (bits > 1149) return 5;
  if (bits > 999) return 6;
  if (bits > 849) return 7;
  if (bits > 749) return 8;
  if (bits > 499) return 13;
  if (bits > 249) return 28;
  if (bits >= 150) return 40;
  return 51;
}

crypto_status_t bn_is_probable_prime(const bn_limb_t *w, int32_t n, rng_fn_t source, void *ctx) {
  if (source == nullptr || n > BN_MAX_LIMBS) return CRYPTO_ERR_BAD_ARG;
  while (n > 0 && w[n - 1] == 0) n--;
  if (n == 0) return CRYPTO_ERR_COMPOSITE;
  if ((w[0] & 1) == 0) return (n == 1 && w[0] == 2) ? CRYPTO_OK : CRYPTO_ERR_COMPOSITE;
  if (n == 1 && w[0] == 1) return CRYPTO_ERR_COMPOSITE;

  int32_t k = bn_bit_length(w, n);
  int32_t rounds = bn_mr_rounds(k);
  bn_limb_t wm1[BN_MAX_LIMBS], d[BN_MAX_LIMBS], a[BN_MAX_LIMBS], x[BN_MAX_LIMBS];
  bn_copy(wm1, w, n);
  wm1[0] -= 1; /* w is odd: no borrow */
  int32_t s = bn_lowest_set_bit(wm1, n);
  bn_shr(d, wm1, n, s);

  crypto_status_t st = CRYPTO_OK;
  for (int32_t round = 0; round < rounds && st == CRYPTO_OK; round++) {
    bn_zero(a, n);
    st = bn_random_bits(a, k - 1, source, ctx);
    if (st != CRYPTO_OK) break;
    if (a[0] < 2) a[0] = 2;
    st = bn_mod_exp(x, a, d, n, w, n);
    if (st != CRYPTO_OK) break;
    if (bn_is_one(x, n) || bn_equal_ct(x, wm1, n)) continue;
    /* Up to s squarings. The last one gives a^(w-1), which cannot be -1 for
     * any odd w (every prime factor would have to be 1 mod 2^(s+1)), so it
     * never changes the verdict. */
    bool passed = false;
    for (int32_t i = 0; i < s && st == CRYPTO_OK; i++) {
      st = bn_mod_sqr(x, x, w, n);
      if (bn_equal_ct(x, wm1, n)) {
        passed = true;
        break;
      }
    }
    if (st == CRYPTO_OK && !passed) st = CRYPTO_ERR_COMPOSITE;
  }
  secure_zero(a, sizeof(a));
  secure_zero(x, sizeof(x));
  return st;
}
