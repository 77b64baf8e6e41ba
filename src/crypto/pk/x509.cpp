#include "crypto/pk/x509.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(x509_crt_t) == 560, "certificate record size");
static_assert(sizeof(x509_name_t) == 64, "name node size");
#endif

namespace {

constexpr int TAG_BOOLEAN = MBEDTLS_ASN1_BOOLEAN;
constexpr int TAG_INTEGER = MBEDTLS_ASN1_INTEGER;
constexpr int TAG_BIT_STRING = MBEDTLS_ASN1_BIT_STRING;
constexpr int TAG_OCTET_STRING = MBEDTLS_ASN1_OCTET_STRING;
constexpr int TAG_OID = MBEDTLS_ASN1_OID;
constexpr int TAG_SEQUENCE = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE;
constexpr int TAG_SET = MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SET;
constexpr int TAG_CTX = MBEDTLS_ASN1_CONTEXT_SPECIFIC;
constexpr int TAG_CTX_CONS = MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED;

struct ext_type_row {
  uint8_t oid[3];
  uint32_t type;
};
const ext_type_row x509_ext_type_table[4] = {
    {{0x55, 0x1D, 0x0E}, X509_EXT_SUBJECT_KEY_IDENTIFIER},
    {{0x55, 0x1D, 0x23}, X509_EXT_AUTHORITY_KEY_IDENTIFIER},
    {{0x55, 0x1D, 0x13}, X509_EXT_BASIC_CONSTRAINTS},
    {{0x55, 0x1D, 0x0F}, X509_EXT_KEY_USAGE},
};

bool is_name_string_tag(int tag) {
  switch (tag) {
    case MBEDTLS_ASN1_BIT_STRING:
    case MBEDTLS_ASN1_UTF8_STRING:
    case MBEDTLS_ASN1_PRINTABLE_STRING:
    case MBEDTLS_ASN1_T61_STRING:
    case MBEDTLS_ASN1_IA5_STRING:
    case MBEDTLS_ASN1_UNIVERSAL_STRING:
    case MBEDTLS_ASN1_BMP_STRING:
      return true;
    default:
      return false;
  }
}

/* SEQUENCE { type OID, value string } filling one node. */
int get_attr_type_value(unsigned char **p, const unsigned char *end, x509_name_t *cur) {
  size_t len;
  if (mbedtls_asn1_get_tag(p, end, &len, TAG_SEQUENCE) != 0) return X509_ERR_INVALID_NAME;
  end = *p + len;
  if (end - *p < 1) return X509_ERR_INVALID_NAME;
  cur->oid.tag = **p;
  if (mbedtls_asn1_get_tag(p, end, &cur->oid.len, TAG_OID) != 0) return X509_ERR_INVALID_NAME;
  cur->oid.p = *p;
  *p += cur->oid.len;
  if (end - *p < 1) return X509_ERR_INVALID_NAME;
  if (!is_name_string_tag(**p)) return X509_ERR_INVALID_NAME;
  cur->val.tag = *(*p)++;
  if (mbedtls_asn1_get_len(p, end, &cur->val.len) != 0) return X509_ERR_INVALID_NAME;
  cur->val.p = *p;
  *p += cur->val.len;
  if (*p != end) return X509_ERR_INVALID_NAME;
  cur->next = nullptr;
  return 0;
}

int get_name_list(unsigned char **p, const unsigned char *end, x509_name_t *cur) {
  for (;;) {
    size_t set_len;
    if (mbedtls_asn1_get_tag(p, end, &set_len, TAG_SET) != 0) return X509_ERR_INVALID_NAME;
    const unsigned char *end_set = *p + set_len;
    for (;;) {
      int ret = get_attr_type_value(p, end_set, cur);
      if (ret != 0) return ret;
      if (*p == end_set) break;
      /* Another attribute of the same RelativeDistinguishedName. */
      cur->next_merged = 1;
      cur->next = static_cast<x509_name_t *>(calloc(1, sizeof(x509_name_t)));
      if (cur->next == nullptr) return X509_ERR_ALLOC_FAILED;
      cur = cur->next;
    }
    if (*p == end) return 0;
    cur->next = static_cast<x509_name_t *>(calloc(1, sizeof(x509_name_t)));
    if (cur->next == nullptr) return X509_ERR_ALLOC_FAILED;
    cur = cur->next;
  }
}

int days_in_month(int year, int mon) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mon == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[mon - 1];
}

bool parse_digits(const unsigned char *s, int n, int32_t *out) {
  int32_t v = 0;
  for (int i = 0; i < n; i++) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

/* keyIdentifier [0] of an AuthorityKeyIdentifier SEQUENCE that fills the
 * extension value; the optional authorityCertIssuer and
 * authorityCertSerialNumber that may follow are skipped. */
int get_authority_key_id(unsigned char **p, const unsigned char *end, x509_buf_t *aki) {
  size_t len;
  if (mbedtls_asn1_get_tag(p, end, &len, TAG_SEQUENCE) != 0 || *p + len != end)
    return X509_ERR_INVALID_EXTENSIONS;
  if (*p < end && **p == TAG_CTX) {
    aki->tag = **p;
    if (mbedtls_asn1_get_tag(p, end, &aki->len, TAG_CTX) != 0) return X509_ERR_INVALID_EXTENSIONS;
    aki->p = *p;
    *p += aki->len;
  }
  *p = const_cast<unsigned char *>(end);
  return 0;
}

int get_subject_key_id(unsigned char **p, const unsigned char *end, x509_buf_t *ski) {
  if (end - *p < 1) return X509_ERR_INVALID_EXTENSIONS;
  ski->tag = **p;
  if (mbedtls_asn1_get_tag(p, end, &ski->len, TAG_OCTET_STRING) != 0)
    return X509_ERR_INVALID_EXTENSIONS;
  ski->p = *p;
  *p += ski->len;
  return 0;
}

/* pk_alg, pk_params and pk_key out of an already checked
 * SubjectPublicKeyInfo; false leaves them to the caller to clear. */
bool split_spki(x509_crt_t *crt) {
  unsigned char *p = crt->pk_raw.p;
  const unsigned char *end = p + crt->pk_raw.len;
  size_t len;
  if (mbedtls_asn1_get_tag(&p, end, &len, TAG_SEQUENCE) != 0) return false;
  end = p + len;
  if (mbedtls_asn1_get_tag(&p, end, &len, TAG_SEQUENCE) != 0) return false;
  const unsigned char *alg_end = p + len;
  if (mbedtls_asn1_get_tag(&p, alg_end, &len, TAG_OID) != 0) return false;
  crt->pk_alg = p;
  crt->pk_alg_len = len;
  p += len;
  crt->pk_params = p;
  crt->pk_params_len = (size_t)(alg_end - p);
  p = const_cast<unsigned char *>(alg_end);
  if (mbedtls_asn1_get_tag(&p, end, &len, TAG_BIT_STRING) != 0 || len < 1 || *p != 0)
    return false;
  crt->pk_key = p + 1;
  crt->pk_key_len = len - 1;
  return true;
}

int parse_crt(x509_crt_t *crt, const uint8_t *der, size_t der_len) {
  unsigned char *p = const_cast<unsigned char *>(der);
  const unsigned char *end = p + der_len;
  size_t len;

  if (mbedtls_asn1_get_tag(&p, end, &len, TAG_SEQUENCE) != 0) return X509_ERR_INVALID_FORMAT;
  const unsigned char *crt_end = p + len;
  crt->raw.p = const_cast<unsigned char *>(der);
  crt->raw.len = (size_t)(crt_end - der);

  crt->tbs.p = p;
  if (mbedtls_asn1_get_tag(&p, crt_end, &len, TAG_SEQUENCE) != 0) return X509_ERR_INVALID_FORMAT;
  const unsigned char *tbs_end = p + len;
  crt->tbs.len = (size_t)(tbs_end - crt->tbs.p);

  int version = 0;
  int ret = mbedtls_asn1_get_tag(&p, tbs_end, &len, TAG_CTX_CONS | 0);
  if (ret == 0) {
    const unsigned char *ver_end = p + len;
    if (mbedtls_asn1_get_int(&p, ver_end, &version) != 0 || p != ver_end)
      return X509_ERR_INVALID_FORMAT;
  } else if (ret != MBEDTLS_ERR_ASN1_UNEXPECTED_TAG) {
    return X509_ERR_INVALID_FORMAT;
  }

  if ((ret = x509_get_serial(&p, tbs_end, &crt->serial)) != 0) return ret;
  x509_buf_t sig_params1;
  memset(&sig_params1, 0, sizeof(sig_params1));
  if ((ret = x509_get_alg(&p, tbs_end, &crt->sig_oid, &sig_params1)) != 0) return ret;
  if (version < 0 || version > 2) return X509_ERR_INVALID_FORMAT;
  crt->version = version + 1;

  crt->issuer_raw.p = p;
  if (mbedtls_asn1_get_tag(&p, tbs_end, &len, TAG_SEQUENCE) != 0) return X509_ERR_INVALID_FORMAT;
  crt->issuer_raw.len = (size_t)(p + len - crt->issuer_raw.p);
  if ((ret = x509_get_name(&p, p + len, &crt->issuer)) != 0) return ret;

  if ((ret = x509_get_dates(&p, tbs_end, &crt->valid_from, &crt->valid_to)) != 0) return ret;

  crt->subject_raw.p = p;
  if (mbedtls_asn1_get_tag(&p, tbs_end, &len, TAG_SEQUENCE) != 0) return X509_ERR_INVALID_FORMAT;
  crt->subject_raw.len = (size_t)(p + len - crt->subject_raw.p);
  if (len > 0 && (ret = x509_get_name(&p, p + len, &crt->subject)) != 0) return ret;

  if ((ret = x509_check_spki(&p, tbs_end, &crt->pk_raw)) != 0) return ret;

  if (crt->version >= 2) {
    if ((ret = x509_get_uid(&p, tbs_end, &crt->issuer_id, 1)) != 0) return ret;
    if ((ret = x509_get_uid(&p, tbs_end, &crt->subject_id, 2)) != 0) return ret;
  }
  if (crt->version == 3 && (ret = x509_get_crt_ext(&p, tbs_end, crt)) != 0) return ret;
  if (p != tbs_end) return X509_ERR_INVALID_FORMAT;

  x509_buf_t sig_oid2, sig_params2;
  memset(&sig_oid2, 0, sizeof(sig_oid2));
  memset(&sig_params2, 0, sizeof(sig_params2));
  if ((ret = x509_get_alg(&p, crt_end, &sig_oid2, &sig_params2)) != 0) return ret;
  if (crt->sig_oid.len != sig_oid2.len ||
      memcmp(crt->sig_oid.p, sig_oid2.p, crt->sig_oid.len) != 0 ||
      sig_params1.tag != sig_params2.tag || sig_params1.len != sig_params2.len ||
      (sig_params1.len != 0 && memcmp(sig_params1.p, sig_params2.p, sig_params1.len) != 0))
    return X509_ERR_INVALID_SIGNATURE;

  if ((ret = x509_get_sig(&p, crt_end, &crt->sig)) != 0) return ret;
  if (p != crt_end) return X509_ERR_INVALID_FORMAT;

  if (!split_spki(crt)) {
    crt->pk_alg = crt->pk_params = crt->pk_key = nullptr;
    crt->pk_alg_len = crt->pk_params_len = crt->pk_key_len = 0;
  }
  return 0;
}

}  // namespace

#if MBEDTLS_VERSION_MAJOR < 3
void mbedtls_asn1_free_named_data_list_shallow(mbedtls_asn1_named_data *name) {
  while (name != nullptr) {
    mbedtls_asn1_named_data *next = name->next;
    free(name);
    name = next;
  }
}
#endif

int x509_get_serial(unsigned char **p, const unsigned char *end, x509_buf_t *serial) {
  if (end - *p < 1) return X509_ERR_INVALID_SERIAL;
  if (**p != (TAG_CTX | 2) && **p != TAG_INTEGER) return X509_ERR_INVALID_SERIAL;
  serial->tag = *(*p)++;
  if (mbedtls_asn1_get_len(p, end, &serial->len) != 0) return X509_ERR_INVALID_SERIAL;
  serial->p = *p;
  *p += serial->len;
  return 0;
}

int x509_get_alg(unsigned char **p, const unsigned char *end, x509_buf_t *alg, x509_buf_t *params) {
  return mbedtls_asn1_get_alg(p, end, alg, params) != 0 ? X509_ERR_INVALID_ALG : 0;
}

int x509_get_alg_null(unsigned char **p, const unsigned char *end, x509_buf_t *alg) {
  return mbedtls_asn1_get_alg_null(p, end, alg) != 0 ? X509_ERR_INVALID_ALG : 0;
}

int x509_get_name(unsigned char **p, const unsigned char *end, x509_name_t *cur) {
  int ret = get_name_list(p, end, cur);
  if (ret != 0) {
    mbedtls_asn1_free_named_data_list_shallow(cur->next);
    cur->next = nullptr;
  }
  return ret;
}

int x509_date_is_valid(const x509_time_t *t) {
  if (t->year < 0 || t->year > 9999 || t->mon < 1 || t->mon > 12 || t->hour < 0 ||
      t->hour > 23 || t->min < 0 || t->min > 59 || t->sec < 0 || t->sec > 59)
    return X509_ERR_INVALID_DATE;
  if (t->day < 1 || t->day > days_in_month(t->year, t->mon)) return X509_ERR_INVALID_DATE;
  return 0;
}

int x509_get_time(unsigned char **p, const unsigned char *end, x509_time_t *t) {
  if (end - *p < 1) return X509_ERR_INVALID_DATE;
  int year_len;
  if (**p == MBEDTLS_ASN1_UTC_TIME) {
    year_len = 2;
  } else if (**p == MBEDTLS_ASN1_GENERALIZED_TIME) {
    year_len = 4;
  } else {
    return X509_ERR_INVALID_DATE;
  }
  (*p)++;
  size_t len;
  if (mbedtls_asn1_get_len(p, end, &len) != 0) return X509_ERR_INVALID_DATE;
  const unsigned char *s = *p;
  size_t digits = (size_t)year_len + 10;
  if (len == digits + 1) {
    if (s[digits] != 'Z') return X509_ERR_INVALID_DATE;
  } else if (len != digits) {
    return X509_ERR_INVALID_DATE;
  }
  if (!parse_digits(s, year_len, &t->year) || !parse_digits(s + year_len, 2, &t->mon) ||
      !parse_digits(s + year_len + 2, 2, &t->day) || !parse_digits(s + year_len + 4, 2, &t->hour) ||
      !parse_digits(s + year_len + 6, 2, &t->min) || !parse_digits(s + year_len + 8, 2, &t->sec))
    return X509_ERR_INVALID_DATE;
  if (year_len == 2) t->year += t->year < 50 ? 2000 : 1900;
  *p += len;
  return x509_date_is_valid(t);
}

int x509_get_dates(unsigned char **p, const unsigned char *end, x509_time_t *from, x509_time_t *to) {
  size_t len;
  if (mbedtls_asn1_get_tag(p, end, &len, TAG_SEQUENCE) != 0) return X509_ERR_INVALID_DATE;
  end = *p + len;
  int ret = x509_get_time(p, end, from);
  if (ret == 0) ret = x509_get_time(p, end, to);
  if (ret == 0 && *p != end) ret = X509_ERR_INVALID_DATE;
  return ret;
}

int x509_check_spki(unsigned char **p, const unsigned char *end, x509_buf_t *pk_raw) {
  pk_raw->p = *p;
  size_t len;
  if (mbedtls_asn1_get_tag(p, end, &len, TAG_SEQUENCE) != 0) return X509_ERR_INVALID_FORMAT;
  const unsigned char *spki_end = *p + len;
  pk_raw->len = (size_t)(spki_end - pk_raw->p);
  x509_buf_t alg, params;
  if (mbedtls_asn1_get_alg(p, spki_end, &alg, &params) != 0) return X509_ERR_INVALID_FORMAT;
  if (mbedtls_asn1_get_bitstring_null(p, spki_end, &len) != 0) return X509_ERR_INVALID_FORMAT;
  *p += len;
  if (*p != spki_end) return X509_ERR_INVALID_FORMAT;
  return 0;
}

int x509_get_uid(unsigned char **p, const unsigned char *end, x509_buf_t *uid, int n) {
  if (*p == end) return 0;
  /* [n] IMPLICIT BIT STRING is primitive in DER (0x80 | n); the
   * constructed form is read too. */
  int tag = **p == (TAG_CTX | n) ? TAG_CTX | n : TAG_CTX_CONS | n;
  uid->tag = **p;
  int ret = mbedtls_asn1_get_tag(p, end, &uid->len, tag);
  if (ret == MBEDTLS_ERR_ASN1_UNEXPECTED_TAG) {
    uid->tag = 0;
    return 0;
  }
  if (ret != 0) return X509_ERR_INVALID_FORMAT;
  uid->p = *p;
  *p += uid->len;
  return 0;
}

int x509_get_ext(unsigned char **p, const unsigned char *end, x509_buf_t *ext, int tag) {
  if (*p == end) return 0;
  ext->tag = **p;
  if (mbedtls_asn1_get_tag(p, end, &ext->len, TAG_CTX_CONS | tag) != 0)
    return X509_ERR_INVALID_EXTENSIONS;
  ext->p = *p;
  end = *p + ext->len;
  size_t len;
  if (mbedtls_asn1_get_tag(p, end, &len, TAG_SEQUENCE) != 0 || *p + len != end)
    return X509_ERR_INVALID_EXTENSIONS;
  return 0;
}

int x509_ext_type_from_oid(const x509_buf_t *oid, uint32_t *ext_type) {
  if (oid == nullptr || oid->len != 3) return X509_ERR_OID_NOT_FOUND;
  for (const ext_type_row &row : x509_ext_type_table) {
    if (memcmp(oid->p, row.oid, 3) == 0) {
      *ext_type = row.type;
      return 0;
    }
  }
  return X509_ERR_OID_NOT_FOUND;
}

int x509_get_key_usage(unsigned char **p, const unsigned char *end, uint32_t *key_usage) {
  mbedtls_asn1_bitstring bs;
  if (mbedtls_asn1_get_bitstring(p, end, &bs) != 0) return X509_ERR_INVALID_EXTENSIONS;
  *key_usage = 0;
  for (size_t i = 0; i < bs.len && i < 4; i++) *key_usage |= (uint32_t)bs.p[i] << (8 * i);
  return 0;
}

int x509_get_basic_constraints(unsigned char **p, const unsigned char *end, int *ca_istrue,
                               int *max_pathlen) {
  *ca_istrue = 0;
  *max_pathlen = 0;
  size_t len;
  if (mbedtls_asn1_get_tag(p, end, &len, TAG_SEQUENCE) != 0) return X509_ERR_INVALID_EXTENSIONS;
  end = *p + len;
  if (*p == end) return 0;
  int ret = mbedtls_asn1_get_bool(p, end, ca_istrue);
  if (ret == MBEDTLS_ERR_ASN1_UNEXPECTED_TAG) ret = mbedtls_asn1_get_int(p, end, ca_istrue);
  if (ret != 0) return X509_ERR_INVALID_EXTENSIONS;
  if (*ca_istrue != 0) *ca_istrue = 1;
  if (*p == end) return 0;
  if (mbedtls_asn1_get_int(p, end, max_pathlen) != 0 || *p != end)
    return X509_ERR_INVALID_EXTENSIONS;
  if (*max_pathlen == INT_MAX) return X509_ERR_INVALID_EXTENSIONS;
  (*max_pathlen)++;
  return 0;
}

int x509_get_crt_ext(unsigned char **p, const unsigned char *end, x509_crt_t *crt) {
  if (*p == end) return 0;
  int ret = x509_get_ext(p, end, &crt->v3_ext, 3);
  if (ret != 0) return ret;
  end = crt->v3_ext.p + crt->v3_ext.len;
  while (*p < end) {
    size_t len;
    if (mbedtls_asn1_get_tag(p, end, &len, TAG_SEQUENCE) != 0) return X509_ERR_INVALID_EXTENSIONS;
    const unsigned char *end_ext_data = *p + len;
    x509_buf_t extn_oid;
    extn_oid.tag = **p;
    if (mbedtls_asn1_get_tag(p, end_ext_data, &extn_oid.len, TAG_OID) != 0)
      return X509_ERR_INVALID_EXTENSIONS;
    extn_oid.p = *p;
    *p += extn_oid.len;
    int is_critical = 0;
    ret = mbedtls_asn1_get_bool(p, end_ext_data, &is_critical);
    if (ret != 0 && ret != MBEDTLS_ERR_ASN1_UNEXPECTED_TAG) return X509_ERR_INVALID_EXTENSIONS;
    if (mbedtls_asn1_get_tag(p, end_ext_data, &len, TAG_OCTET_STRING) != 0)
      return X509_ERR_INVALID_EXTENSIONS;
    const unsigned char *end_ext_octet = *p + len;
    if (end_ext_octet != end_ext_data) return X509_ERR_INVALID_EXTENSIONS;

    uint32_t ext_type = 0;
    if (x509_ext_type_from_oid(&extn_oid, &ext_type) != 0) {
      *p = const_cast<unsigned char *>(end_ext_octet);
      continue;
    }
    if ((crt->ext_types & ext_type) != 0) return X509_ERR_INVALID_EXTENSIONS;
    crt->ext_types |= ext_type;
    switch (ext_type) {
      case X509_EXT_AUTHORITY_KEY_IDENTIFIER:
        ret = get_authority_key_id(p, end_ext_octet, &crt->authority_key_id);
        break;
      case X509_EXT_SUBJECT_KEY_IDENTIFIER:
        ret = get_subject_key_id(p, end_ext_octet, &crt->subject_key_id);
        break;
      case X509_EXT_KEY_USAGE:
        ret = x509_get_key_usage(p, end_ext_octet, &crt->key_usage);
        break;
      default:
        ret = x509_get_basic_constraints(p, end_ext_octet, &crt->ca_istrue, &crt->max_pathlen);
        break;
    }
    if (ret != 0) return X509_ERR_INVALID_EXTENSIONS;
    /* A decoded value must fill its extnValue: trailing bytes would
     * otherwise be read as the next extension. */
    if (*p != end_ext_octet) return X509_ERR_INVALID_EXTENSIONS;
  }
  if (*p != end) return X509_ERR_INVALID_EXTENSIONS;
  return 0;
}

int x509_get_sig(unsigned char **p, const unsigned char *end, x509_buf_t *sig) {
  if (end - *p < 1) return X509_ERR_INVALID_SIGNATURE;
  sig->tag = **p;
  size_t len;
  if (mbedtls_asn1_get_bitstring_null(p, end, &len) != 0) return X509_ERR_INVALID_SIGNATURE;
  sig->len = len;
  sig->p = *p;
  *p += len;
  return 0;
}

int x509_check_key_usage(const x509_crt_t *crt, uint32_t usage) {
  if (crt == nullptr) return X509_ERR_BAD_INPUT_DATA;
  if ((crt->ext_types & X509_EXT_KEY_USAGE) == 0) return 0;
  const uint32_t may_be_absent = X509_KU_ENCIPHER_ONLY | X509_KU_DECIPHER_ONLY;
  if ((crt->key_usage & ~may_be_absent & usage) != (usage & ~may_be_absent))
    return X509_ERR_BAD_INPUT_DATA;
  if ((crt->key_usage & may_be_absent & ~usage) != 0) return X509_ERR_BAD_INPUT_DATA;
  return 0;
}

x509_crt_t *x509_crt_parse(const uint8_t *der, size_t len) {
  if (der == nullptr) return nullptr;
  x509_crt_t *crt = static_cast<x509_crt_t *>(calloc(1, sizeof(x509_crt_t)));
  if (crt == nullptr) return nullptr;
  if (parse_crt(crt, der, len) != 0) {
    x509_crt_free(crt);
    return nullptr;
  }
  return crt;
}

void x509_crt_free_names(x509_crt_t *crt) {
  if (crt == nullptr) return;
  mbedtls_asn1_free_named_data_list_shallow(crt->issuer.next);
  crt->issuer.next = nullptr;
  mbedtls_asn1_free_named_data_list_shallow(crt->subject.next);
  crt->subject.next = nullptr;
}

void x509_crt_free(x509_crt_t *crt) {
  if (crt == nullptr) return;
  x509_crt_free_names(crt);
  free(crt);
}
