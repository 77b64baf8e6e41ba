/* CTR_DRBG oracle: AES-256, no derivation function, driven through the
 * OpenSSL 3 EVP_RAND "CTR-DRBG" with a "TEST-RAND" parent that hands out
 * fixed entropy. Run only when the test vectors are regenerated
 * (gen_drbg_vectors.py); the tests never call it.
 *
 * Reads commands from argv:
 *   inst ENTROPY_HEX PERS_HEX      instantiate (PERS "-" = zero-length, non-null)
 *   gen NBYTES                      generate, print the output in hex
 *   reseed ENTROPY_HEX ADIN_HEX     reseed: the parent's next entropy, additional input
 * A zero-length personalisation string is passed as a non-null pointer:
 * with a null one the provider substitutes its own default string.
 */
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static size_t unhex(const char *s, unsigned char *out) {
  size_t n = 0;
  if (strcmp(s, "-") == 0) return 0;
  for (; s[0] && s[1]; s += 2) {
    unsigned v;
    sscanf(s, "%2x", &v);
    out[n++] = (unsigned char)v;
  }
  return n;
}

static void die(const char *what) {
  fprintf(stderr, "oracle: %s failed\n", what);
  exit(1);
}

int main(int argc, char **argv) {
  EVP_RAND *test_rand = EVP_RAND_fetch(NULL, "TEST-RAND", NULL);
  EVP_RAND *ctr_rand = EVP_RAND_fetch(NULL, "CTR-DRBG", NULL);
  if (!test_rand || !ctr_rand) die("fetch");
  EVP_RAND_CTX *parent = NULL, *drbg = NULL;
  static unsigned char buf[70000], buf2[4096];
  unsigned char pers_dummy[1];

  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "inst") == 0) {
      size_t elen = unhex(argv[++i], buf);
      size_t plen = unhex(argv[++i], buf2);
      EVP_RAND_CTX_free(drbg);
      EVP_RAND_CTX_free(parent);
      parent = EVP_RAND_CTX_new(test_rand, NULL);
      unsigned int strength = 256;
      OSSL_PARAM pp[] = {
          OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength),
          OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY, buf, elen),
          OSSL_PARAM_construct_end()};
      if (!EVP_RAND_instantiate(parent, strength, 0, NULL, 0, pp)) die("parent instantiate");
      drbg = EVP_RAND_CTX_new(ctr_rand, parent);
      int use_df = 0;
      OSSL_PARAM dp[] = {
          OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, (char *)"AES-256-CTR", 0),
          OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &use_df), OSSL_PARAM_construct_end()};
      if (!EVP_RAND_CTX_set_params(drbg, dp)) die("drbg params");
      if (!EVP_RAND_instantiate(drbg, 256, 0, plen ? buf2 : pers_dummy, plen, NULL))
        die("drbg instantiate");
    } else if (strcmp(argv[i], "gen") == 0) {
      size_t n = (size_t)atol(argv[++i]);
      if (!EVP_RAND_generate(drbg, buf, n, 256, 0, NULL, 0)) die("generate");
      for (size_t k = 0; k < n; k++) printf("%02x", buf[k]);
      printf("\n");
    } else if (strcmp(argv[i], "reseed") == 0) {
      size_t elen = unhex(argv[++i], buf);
      size_t alen = unhex(argv[++i], buf2);
      /* Entropy handed straight to EVP_RAND_reseed would be followed by a
       * second reseed from the parent; loading it into the parent gives the
       * single SP 800-90A reseed. */
      OSSL_PARAM pp[] = {
          OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY, buf, elen),
          OSSL_PARAM_construct_end()};
      if (!EVP_RAND_CTX_set_params(parent, pp)) die("parent entropy");
      if (!EVP_RAND_reseed(drbg, 0, NULL, 0, alen ? buf2 : NULL, alen)) die("reseed");
    } else {
      die("command");
    }
  }
  EVP_RAND_CTX_free(drbg);
  EVP_RAND_CTX_free(parent);
  EVP_RAND_free(test_rand);
  EVP_RAND_free(ctr_rand);
  return 0;
}
