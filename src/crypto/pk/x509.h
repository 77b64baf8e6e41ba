/* X.509 certificate parser.
 *
 * Splits one DER certificate into an x509_crt_t whose buffers point into
 * the caller's DER: nothing is copied, so the DER must outlive the record
 * and must not move. Only the issuer and subject attribute lists are
 * decoded into separately allocated nodes. Nothing is verified: no
 * signature check, no chain, no comparison of the validity dates with the
 * clock. All DER reading goes through the Mbed TLS asn1parse functions;
 * their MBEDTLS_ERR_ASN1_UNEXPECTED_TAG is how absent optional elements are
 * recognised.
 *
 * Decoded extensions: authorityKeyIdentifier (its keyIdentifier; the
 * optional issuer and serial are skipped), subjectKeyIdentifier, keyUsage
 * and basicConstraints. Other extensions are skipped whether critical or
 * not. Each decoded extension value must fill its extnValue exactly.
 *
 * Records are heap objects: x509_crt_parse allocates, x509_crt_free
 * releases. Element readers return 0 or one of the X509_ERR_ codes below.
 */
#ifndef TOLVEX_CRYPTO_PK_X509_H
#define TOLVEX_CRYPTO_PK_X509_H

#include <mbedtls/asn1.h>
#include <mbedtls/version.h>
#include <stddef.h>
#include <stdint.h>

/* tag (the element's tag byte where the parser records it, else 0),
 * length, pointer into the caller's DER. */
typedef mbedtls_asn1_buf x509_buf_t;

/* One attribute of a Name: oid (tag 0x06 and the OID contents), value (the
 * string tag and contents), next node, next_merged (1 when the next node is
 * in the same RelativeDistinguishedName SET). */
typedef mbedtls_asn1_named_data x509_name_t;

typedef struct x509_time_t {
  int32_t year, mon, day;
  int32_t hour, min, sec;
} x509_time_t;

#define X509_EXT_AUTHORITY_KEY_IDENTIFIER 0x1u
#define X509_EXT_SUBJECT_KEY_IDENTIFIER 0x2u
#define X509_EXT_KEY_USAGE 0x4u
#define X509_EXT_BASIC_CONSTRAINTS 0x100u

/* keyUsage bits as stored in key_usage: first content byte in bits 0..7,
 * second in 8..15, the unused-bits count not applied. */
#define X509_KU_DIGITAL_SIGNATURE 0x80u
#define X509_KU_NON_REPUDIATION 0x40u
#define X509_KU_KEY_ENCIPHERMENT 0x20u
#define X509_KU_DATA_ENCIPHERMENT 0x10u
#define X509_KU_KEY_AGREEMENT 0x08u
#define X509_KU_KEY_CERT_SIGN 0x04u
#define X509_KU_CRL_SIGN 0x02u
#define X509_KU_ENCIPHER_ONLY 0x01u
#define X509_KU_DECIPHER_ONLY 0x8000u

#define X509_ERR_INVALID_FORMAT (-0x2180)
#define X509_ERR_INVALID_SERIAL (-0x2280)
#define X509_ERR_INVALID_ALG (-0x2300)
#define X509_ERR_INVALID_NAME (-0x2380)
#define X509_ERR_INVALID_DATE (-0x2400)
#define X509_ERR_INVALID_SIGNATURE (-0x2480)
#define X509_ERR_INVALID_EXTENSIONS (-0x2500)
#define X509_ERR_BAD_INPUT_DATA (-0x2800)
#define X509_ERR_ALLOC_FAILED (-0x2880)
#define X509_ERR_OID_NOT_FOUND (-0x2E)

typedef struct x509_crt_t {
  x509_buf_t raw;         /* the whole Certificate (trailing input excluded) */
  x509_buf_t tbs;         /* TBSCertificate, tag and length included */
  x509_buf_t serial;      /* tag 0x02 or 0x82 and the INTEGER contents */
  x509_buf_t sig_oid;     /* OID contents of the TBS signature algorithm */
  x509_buf_t issuer_raw;  /* issuer Name, tag and length included */
  x509_buf_t subject_raw; /* subject Name, tag and length included */
  x509_name_t issuer;     /* heads of the attribute lists */
  x509_name_t subject;
  x509_time_t valid_from;
  x509_time_t valid_to;
  x509_buf_t pk_raw; /* SubjectPublicKeyInfo, tag and length included */
  const uint8_t *pk_alg; /* OID contents of the key's algorithm */
  size_t pk_alg_len;
  const uint8_t *pk_params; /* AlgorithmIdentifier bytes after the OID */
  size_t pk_params_len;
  const uint8_t *pk_key; /* subjectPublicKey after its unused-bits byte */
  size_t pk_key_len;
  x509_buf_t issuer_id;        /* issuerUniqueID element */
  x509_buf_t subject_id;       /* subjectUniqueID element */
  x509_buf_t v3_ext;           /* the [3] extensions element (tag 0xA3) */
  x509_buf_t authority_key_id; /* keyIdentifier contents */
  x509_buf_t subject_key_id;   /* subjectKeyIdentifier contents */
  x509_buf_t sig;              /* signatureValue contents */
  int32_t version;             /* 1, 2 or 3 */
  uint32_t ext_types;          /* X509_EXT_ bits of the decoded extensions */
  int32_t ca_istrue;           /* basicConstraints cA */
  int32_t max_pathlen;         /* pathLenConstraint + 1, 0 when absent */
  uint32_t key_usage;
} x509_crt_t;

/* Parses der[0 .. len): a Certificate SEQUENCE at the start; bytes after it
 * are ignored. Returns a zero-filled, heap-allocated record, or null for a
 * null der, an allocation failure or any parse failure (everything
 * allocated is released then). The public-key split (pk_alg, pk_params,
 * pk_key) alone fails softly: those pairs are left zero. */
x509_crt_t *x509_crt_parse(const uint8_t *der, size_t len);
/* Releases the name lists and the record; null does nothing. */
void x509_crt_free(x509_crt_t *crt);
/* Releases the nodes after the two inline list heads. */
void x509_crt_free_names(x509_crt_t *crt);

/* 0, or X509_ERR_BAD_INPUT_DATA when the certificate has a keyUsage that
 * lacks one of the requested bits (encipherOnly and decipherOnly excepted)
 * or has encipherOnly / decipherOnly without it being requested. */
int x509_check_key_usage(const x509_crt_t *crt, uint32_t usage);

/* ---- element readers: (*p, end) is the unread input; *p advances ---- */
int x509_get_serial(unsigned char **p, const unsigned char *end, x509_buf_t *serial);
int x509_get_alg(unsigned char **p, const unsigned char *end, x509_buf_t *alg, x509_buf_t *params);
int x509_get_alg_null(unsigned char **p, const unsigned char *end, x509_buf_t *alg);
/* Decodes a Name's contents into the list starting at cur (nodes after cur
 * allocated). On failure the nodes after cur are released and cur->next is
 * cleared. */
int x509_get_name(unsigned char **p, const unsigned char *end, x509_name_t *cur);
int x509_get_dates(unsigned char **p, const unsigned char *end, x509_time_t *from, x509_time_t *to);
int x509_get_time(unsigned char **p, const unsigned char *end, x509_time_t *t);
int x509_date_is_valid(const x509_time_t *t);
int x509_check_spki(unsigned char **p, const unsigned char *end, x509_buf_t *pk_raw);
/* issuerUniqueID (n = 1) or subjectUniqueID (n = 2): [n] in its DER form
 * (0x80 | n, IMPLICIT BIT STRING) or constructed (0xA0 | n); absent when
 * nothing is left or another tag follows. */
int x509_get_uid(unsigned char **p, const unsigned char *end, x509_buf_t *uid, int n);
int x509_get_crt_ext(unsigned char **p, const unsigned char *end, x509_crt_t *crt);
int x509_get_ext(unsigned char **p, const unsigned char *end, x509_buf_t *ext, int tag);
int x509_get_key_usage(unsigned char **p, const unsigned char *end, uint32_t *key_usage);
int x509_get_basic_constraints(unsigned char **p, const unsigned char *end, int *ca_istrue,
                               int *max_pathlen);
int x509_get_sig(unsigned char **p, const unsigned char *end, x509_buf_t *sig);
int x509_ext_type_from_oid(const x509_buf_t *oid, uint32_t *ext_type);

#if MBEDTLS_VERSION_MAJOR < 3
/* Frees the nodes of a name list, not the names they point to (those live
 * in the certificate bytes). Mbed TLS has it from 3.0 on. */
void mbedtls_asn1_free_named_data_list_shallow(mbedtls_asn1_named_data *name);
#endif

#endif
