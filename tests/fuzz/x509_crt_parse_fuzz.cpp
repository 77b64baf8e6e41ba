/* libFuzzer target: x509_crt_parse on arbitrary bytes. The input is copied
 * into an exactly sized heap buffer so that AddressSanitizer sees any read
 * past it, and every record that comes back is walked and freed. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "crypto/pk/x509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint8_t *buf = static_cast<uint8_t *>(malloc(size ? size : 1));
  if (buf == nullptr) return 0;
  if (size) memcpy(buf, data, size);
  x509_crt_t *crt = x509_crt_parse(buf, size);
  if (crt != nullptr) {
    /* Touch every buffer the record hands out. */
    volatile uint8_t sink = 0;
    const x509_buf_t *bufs[] = {&crt->raw,        &crt->tbs,          &crt->serial,
                                &crt->sig_oid,    &crt->issuer_raw,   &crt->subject_raw,
                                &crt->pk_raw,     &crt->issuer_id,    &crt->subject_id,
                                &crt->v3_ext,     &crt->authority_key_id, &crt->subject_key_id,
                                &crt->sig};
    for (const x509_buf_t *b : bufs)
      for (size_t i = 0; i < b->len; i++) sink = sink ^ b->p[i];
    for (const x509_name_t *n : {&crt->issuer, &crt->subject})
      for (; n != nullptr; n = n->next) {
        for (size_t i = 0; i < n->oid.len; i++) sink = sink ^ n->oid.p[i];
        for (size_t i = 0; i < n->val.len; i++) sink = sink ^ n->val.p[i];
      }
    for (size_t i = 0; i < crt->pk_key_len; i++) sink = sink ^ crt->pk_key[i];
    for (size_t i = 0; i < crt->pk_params_len; i++) sink = sink ^ crt->pk_params[i];
    x509_check_key_usage(crt, X509_KU_DIGITAL_SIGNATURE);
    x509_crt_free(crt);
  }
  free(buf);
  return 0;
}
