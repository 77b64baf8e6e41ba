// Template parsers of object creation: every case a row with its CKR and
// the header bytes it leaves; RSA record images against the numbers of an
// `openssl genrsa` key (objects/vectors/gen_rsa_import_vectors.py), EC
// values against OpenSSL's P-256 key (objects/cert_vectors.h).
#include "objects/template.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "device/device.h"
#include "objects/cert_vectors.h"
#include "tolvex/pkcs11_vendor.h"

namespace {
using Bytes = std::vector<uint8_t>;
using tolvex::test::cert_vector;

// A host template whose values each sit in a heap buffer of their exact
// size, so that ASan sees any read past a value.
struct Tmpl {
  std::list<Bytes> values;  // one per entry, beside attrs
  std::vector<CK_ATTRIBUTE> attrs;
  Tmpl() = default;
  Tmpl(Tmpl &&) = default;
  Tmpl(const Tmpl &o) : values(o.values), attrs(o.attrs) {
    auto it = values.begin();
    for (CK_ATTRIBUTE &a : attrs) {
      if (a.pValue != nullptr) a.pValue = it->data();
      ++it;
    }
  }
  Tmpl &operator=(const Tmpl &) = delete;
  Tmpl &raw(CK_ATTRIBUTE_TYPE t, const Bytes &v) {
    values.push_back(v);
    attrs.push_back({t, values.back().empty() ? nullptr : values.back().data(), (CK_ULONG)v.size()});
    return *this;
  }
  Tmpl &b(CK_ATTRIBUTE_TYPE t, uint8_t v) { return raw(t, Bytes{v}); }
  Tmpl &ul(CK_ATTRIBUTE_TYPE t, CK_ULONG v) {
    Bytes x(sizeof v);
    memcpy(x.data(), &v, sizeof v);
    return raw(t, x);
  }
  Tmpl &len(CK_ATTRIBUTE_TYPE t, size_t n, uint8_t fill = 0x5A) { return raw(t, Bytes(n, fill)); }
  Tmpl &null(CK_ATTRIBUTE_TYPE t, CK_ULONG n) {
    values.emplace_back();
    attrs.push_back({t, nullptr, n});
    return *this;
  }
};

Bytes cat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}
Bytes drop_front(const Bytes &b, size_t n) { return Bytes(b.begin() + (long)n, b.end()); }
Bytes shifted_right(const Bytes &b) {  // b >> 1, same length
  Bytes r(b.size());
  for (size_t i = 0; i < b.size(); i++) r[i] = (uint8_t)(b[i] >> 1 | (i ? b[i - 1] << 7 : 0));
  return r;
}

const Bytes P256_OID = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const Bytes &v(const char *name) { return cert_vector(name); }

Tmpl secret(CK_KEY_TYPE type, size_t n) { return Tmpl().ul(CKA_KEY_TYPE, type).len(CKA_VALUE, n); }
Tmpl rsa_public(const Bytes &n) {
  return Tmpl().ul(CKA_KEY_TYPE, CKK_RSA).raw(CKA_MODULUS, n).raw(CKA_PUBLIC_EXPONENT, v("rsa512_e"));
}
Tmpl ec_public() {
  return Tmpl().ul(CKA_KEY_TYPE, CKK_EC).raw(CKA_EC_PARAMS, P256_OID).raw(CKA_EC_POINT, v("p256_value"));
}
Tmpl rsa_plain() {
  return Tmpl()
      .ul(CKA_KEY_TYPE, CKK_RSA)
      .raw(CKA_MODULUS, v("rsa512_n"))
      .raw(CKA_PUBLIC_EXPONENT, v("rsa512_e"))
      .raw(CKA_PRIVATE_EXPONENT, v("rsa512_d"));
}
Tmpl rsa_crt(const Bytes &q) {
  return Tmpl()
      .ul(CKA_KEY_TYPE, CKK_RSA)
      .raw(CKA_PUBLIC_EXPONENT, v("rsa512_e"))
      .raw(CKA_PRIME_1, v("rsa512_p"))
      .raw(CKA_PRIME_2, q)
      .raw(CKA_EXPONENT_1, v("rsa512_dp"))
      .raw(CKA_EXPONENT_2, v("rsa512_dq"))
      .raw(CKA_COEFFICIENT, v("rsa512_qinv"));
}
Bytes p256_scalar() { return reversed(v("p256_scalar_le")); }
Tmpl ec_private(const Bytes &value) {
  return Tmpl().ul(CKA_KEY_TYPE, CKK_EC).raw(CKA_EC_PARAMS, P256_OID).raw(CKA_VALUE, value);
}

typedef CK_RV (*parse_fn)(const device_t *, const CK_ATTRIBUTE *, CK_ULONG, object_template_t *);

enum Dev { TOKEN, HSM, TOKEN_FW6 };  // a firmware 8 token, an HSM partition, a firmware 6 token

struct Row {
  const char *what;
  parse_fn parse;
  Dev dev;
  Tmpl tmpl;
  CK_RV rv;
  // Header bytes and flags on success: obj_type, flags, size, short_len,
  // token, private.
  uint8_t obj_type = 0, flags = 0;
  uint16_t size = 0;
  uint8_t short_len = 0, token = 0, is_private = 0;
};

constexpr uint8_t NM = ATTR_FLAG_NOT_MODIFIABLE, SENS = ATTR_FLAG_SENSITIVE, EXT = ATTR_FLAG_EXTRACTABLE;
constexpr CK_RV OK = CKR_OK, VALUE_INVALID = CKR_ATTRIBUTE_VALUE_INVALID,
                TYPE_INVALID = CKR_ATTRIBUTE_TYPE_INVALID, INCOMPLETE = CKR_TEMPLATE_INCOMPLETE,
                INCONSISTENT = CKR_TEMPLATE_INCONSISTENT;
const auto DATA = obj_template_parse_data;
const auto CERT = obj_template_parse_certificate;
const auto SECRET = obj_template_parse_secret_key;
const auto PUB = obj_template_parse_public_key;
const auto PRIV = obj_template_parse_private_key;
const CK_ULONG SHORT_ULONG = sizeof(CK_ULONG) / 2;

TEST(TemplateParse, RowsWithTheirHeaders) {
  const Bytes n256 = cat(Bytes{0, 0}, Bytes(254, 0xC3));
  const Bytes cert = v("p256");
  const Row rows[] = {
      {"data, value only", DATA, TOKEN, Tmpl().len(CKA_VALUE, 3), OK, 0xFF, 0, 3, 0xFF, 0, 0},
      {"data, 65534 bytes", DATA, TOKEN, Tmpl().len(CKA_VALUE, 65534), OK, 0xFF, 0, 65534, 0xFF, 0, 0},
      {"data, 65535 bytes", DATA, TOKEN, Tmpl().len(CKA_VALUE, 65535), VALUE_INVALID},
      {"data, empty value", DATA, TOKEN, Tmpl().raw(CKA_VALUE, {}), VALUE_INVALID},
      {"data, null value with a length", DATA, TOKEN, Tmpl().null(CKA_VALUE, 5), VALUE_INVALID},
      {"data, no value", DATA, TOKEN, Tmpl().len(CKA_LABEL, 3), INCOMPLETE},
      {"data, 33-byte label", DATA, TOKEN, Tmpl().len(CKA_VALUE, 3).len(CKA_LABEL, 33), VALUE_INVALID},
      {"data, 33-byte application", DATA, TOKEN, Tmpl().len(CKA_VALUE, 3).len(CKA_APPLICATION, 33),
       VALUE_INVALID},
      {"data, CKA_MODULUS", DATA, TOKEN, Tmpl().len(CKA_VALUE, 3).len(CKA_MODULUS, 8), TYPE_INVALID},
      {"data, CKA_EC_POINT", DATA, TOKEN, Tmpl().len(CKA_VALUE, 3).len(CKA_EC_POINT, 8), TYPE_INVALID},
      {"data, token 2 reads TRUE, stored 1", DATA, TOKEN,
       Tmpl().b(CKA_TOKEN, 2).b(CKA_PRIVATE, 0x80).len(CKA_VALUE, 3), OK, 0xFF, 0, 3, 0xFF, 1, 1},
      {"data, 2-byte CK_BBOOL", DATA, TOKEN, Tmpl().len(CKA_VALUE, 3).len(CKA_TOKEN, 2, 1), VALUE_INVALID},
      {"data, not modifiable", DATA, TOKEN, Tmpl().len(CKA_VALUE, 3).b(CKA_MODIFIABLE, 0), OK, 0xFF, NM, 3,
       0xFF, 0, 0},
      {"data, unknown attributes ignored", DATA, TOKEN,
       Tmpl().len(CKA_VALUE, 3).len(CKA_SUBJECT, 100).len(CKA_VENDOR_DEFINED, 1), OK, 0xFF, 0, 3, 0xFF, 0, 0},

      {"cert, token by default", CERT, TOKEN, Tmpl().raw(CKA_VALUE, cert), OK, 0xFF, 0, (uint16_t)cert.size(),
       0xFF, 1, 0},
      {"cert, token FALSE", CERT, TOKEN, Tmpl().b(CKA_TOKEN, 0).raw(CKA_VALUE, cert), INCONSISTENT},
      {"cert, token 2 reads TRUE", CERT, TOKEN, Tmpl().b(CKA_TOKEN, 2).raw(CKA_VALUE, cert), OK, 0xFF, 0,
       (uint16_t)cert.size(), 0xFF, 1, 0},
      {"cert, no value", CERT, TOKEN, Tmpl().b(CKA_TOKEN, 1), INCOMPLETE},
      {"cert, category 2", CERT, TOKEN, Tmpl().raw(CKA_VALUE, cert).ul(CKA_CERTIFICATE_CATEGORY, 2), OK, 0xFF,
       0x04, (uint16_t)cert.size(), 0xFF, 1, 0},
      {"cert, category 3 then 1", CERT, TOKEN,
       Tmpl().raw(CKA_VALUE, cert).ul(CKA_CERTIFICATE_CATEGORY, 3).ul(CKA_CERTIFICATE_CATEGORY, 1), OK, 0xFF,
       0x02, (uint16_t)cert.size(), 0xFF, 1, 0},
      {"cert, category 4", CERT, TOKEN, Tmpl().raw(CKA_VALUE, cert).ul(CKA_CERTIFICATE_CATEGORY, 4),
       VALUE_INVALID},
      {"cert, short CK_ULONG category", CERT, TOKEN,
       Tmpl().raw(CKA_VALUE, cert).len(CKA_CERTIFICATE_CATEGORY, SHORT_ULONG, 0), VALUE_INVALID},
      {"cert, type X.509", CERT, TOKEN, Tmpl().raw(CKA_VALUE, cert).ul(CKA_CERTIFICATE_TYPE, CKC_X_509), OK,
       0xFF, 0, (uint16_t)cert.size(), 0xFF, 1, 0},
      {"cert, other type", CERT, TOKEN, Tmpl().raw(CKA_VALUE, cert).ul(CKA_CERTIFICATE_TYPE, 1), VALUE_INVALID},
      {"cert, HSM makes it private", CERT, HSM, Tmpl().raw(CKA_VALUE, cert), OK, 0xFF, 0,
       (uint16_t)cert.size(), 0xFF, 1, 1},
      {"cert, HSM private FALSE", CERT, HSM, Tmpl().b(CKA_PRIVATE, 0).raw(CKA_VALUE, cert), INCONSISTENT},
      {"cert, firmware 6 token makes it private", CERT, TOKEN_FW6, Tmpl().raw(CKA_VALUE, cert), OK, 0xFF, 0,
       (uint16_t)cert.size(), 0xFF, 1, 1},
      {"cert, firmware 6 token private FALSE", CERT, TOKEN_FW6,
       Tmpl().b(CKA_PRIVATE, 0).raw(CKA_VALUE, cert), INCONSISTENT},
      {"cert, token private FALSE", CERT, TOKEN, Tmpl().b(CKA_PRIVATE, 0).raw(CKA_VALUE, cert), OK, 0xFF, 0,
       (uint16_t)cert.size(), 0xFF, 1, 0},

      {"AES session key", SECRET, TOKEN, secret(CKK_AES, 16), OK, OBJ_TYPE_AES, 0, 16, 16, 0, 1},
      {"AES token key, sensitive by default", SECRET, TOKEN, secret(CKK_AES, 32).b(CKA_TOKEN, 1), OK,
       OBJ_TYPE_AES, SENS, 32, 32, 1, 1},
      // Private on every token; a partition keeps the template's flag for
      // its placement check to refuse.
      {"AES token key, private FALSE", SECRET, TOKEN, secret(CKK_AES, 32).b(CKA_TOKEN, 1).b(CKA_PRIVATE, 0), OK,
       OBJ_TYPE_AES, SENS, 32, 32, 1, 1},
      {"AES token key, private FALSE, firmware 6", SECRET, TOKEN_FW6,
       secret(CKK_AES, 32).b(CKA_TOKEN, 1).b(CKA_PRIVATE, 0), OK, OBJ_TYPE_AES, SENS, 32, 32, 1, 1},
      {"AES token key, private FALSE, HSM", SECRET, HSM, secret(CKK_AES, 32).b(CKA_TOKEN, 1).b(CKA_PRIVATE, 0),
       OK, OBJ_TYPE_AES, SENS, 32, 32, 1, 0},
      {"AES session key, private FALSE, HSM", SECRET, HSM, secret(CKK_AES, 16).b(CKA_PRIVATE, 0), OK,
       OBJ_TYPE_AES, 0, 16, 16, 0, 0},
      {"AES token key extractable, no CKA_SENSITIVE", SECRET, TOKEN,
       secret(CKK_AES, 16).b(CKA_TOKEN, 1).b(CKA_EXTRACTABLE, 1), INCONSISTENT},
      {"AES session key extractable", SECRET, TOKEN, secret(CKK_AES, 16).b(CKA_EXTRACTABLE, 1), OK,
       OBJ_TYPE_AES, EXT, 16, 16, 0, 1},
      {"AES session key sensitive 2 reads TRUE", SECRET, TOKEN, secret(CKK_AES, 16).b(CKA_SENSITIVE, 2), OK,
       OBJ_TYPE_AES, SENS, 16, 16, 0, 1},
      {"generic secret token key", SECRET, TOKEN, secret(CKK_GENERIC_SECRET, 16).b(CKA_TOKEN, 1), INCONSISTENT},
      {"generic secret of 300 bytes", SECRET, TOKEN, secret(CKK_GENERIC_SECRET, 300), OK,
       OBJ_TYPE_GENERIC_SECRET, 0, 300, 0, 0, 1},
      {"generic secret of 513 bytes", SECRET, TOKEN, secret(CKK_GENERIC_SECRET, 513), VALUE_INVALID},
      {"AES of 20 bytes", SECRET, TOKEN, secret(CKK_AES, 20), VALUE_INVALID},
      {"CKA_VALUE_LEN 16, 32-byte value", SECRET, TOKEN, secret(CKK_AES, 32).ul(CKA_VALUE_LEN, 16),
       INCONSISTENT},
      {"Kalyna-256 key", SECRET, TOKEN, secret(CKK_VENDOR_KALYNA_256, 64), OK, OBJ_TYPE_KALYNA_256, 0, 64, 64,
       0, 1},
      {"GOST 28147 key", SECRET, TOKEN, secret(CKK_VENDOR_GOST28147, 32), OK, OBJ_TYPE_GOST28147, 0, 32, 32, 0,
       1},
      {"secret, RSA key type", SECRET, TOKEN, secret(CKK_RSA, 16), VALUE_INVALID},
      {"secret, short CK_ULONG key type", SECRET, TOKEN,
       Tmpl().len(CKA_KEY_TYPE, SHORT_ULONG, 0).len(CKA_VALUE, 16), VALUE_INVALID},
      {"secret, no key type", SECRET, TOKEN, Tmpl().len(CKA_VALUE, 16), INCOMPLETE},
      {"secret, no value", SECRET, TOKEN, Tmpl().ul(CKA_KEY_TYPE, CKK_AES), INCOMPLETE},
      {"secret, other class", SECRET, TOKEN, secret(CKK_AES, 16).ul(CKA_CLASS, CKO_PRIVATE_KEY), INCONSISTENT},
      {"secret, always authenticate", SECRET, TOKEN, secret(CKK_AES, 16).b(CKA_ALWAYS_AUTHENTICATE, 1),
       INCONSISTENT},
      {"secret, CKA_EC_PARAMS", SECRET, TOKEN, secret(CKK_AES, 16).raw(CKA_EC_PARAMS, P256_OID), TYPE_INVALID},
      {"secret, 2-byte CKA_ENCRYPT", SECRET, TOKEN, secret(CKK_AES, 16).len(CKA_ENCRYPT, 2, 1), VALUE_INVALID},

      {"RSA public, 512 bits", PUB, TOKEN, rsa_public(v("rsa512_n")), OK, OBJ_TYPE_RSA, EXT, 512, 0xFF, 0, 0},
      {"RSA public, 256-byte modulus 00 00 ...", PUB, TOKEN, rsa_public(n256), OK, OBJ_TYPE_RSA, EXT, 2032,
       0xFF, 0, 0},
      {"RSA public, CKA_MODULUS_BITS disagrees: the modulus counts", PUB, TOKEN,
       rsa_public(v("rsa512_n")).ul(CKA_MODULUS_BITS, 0x10400), OK, OBJ_TYPE_RSA, EXT, 512, 0xFF, 0, 0},
      {"RSA public, no exponent", PUB, TOKEN, Tmpl().ul(CKA_KEY_TYPE, CKK_RSA).raw(CKA_MODULUS, v("rsa512_n")),
       INCOMPLETE},
      {"RSA public, empty modulus", PUB, TOKEN, rsa_public({}), INCOMPLETE},
      {"RSA public, CKA_EC_POINT", PUB, TOKEN, rsa_public(v("rsa512_n")).raw(CKA_EC_POINT, v("p256_value")),
       TYPE_INVALID},
      {"RSA public, CKA_PRIVATE_EXPONENT", PUB, TOKEN, rsa_public(v("rsa512_n")).len(CKA_PRIVATE_EXPONENT, 8),
       TYPE_INVALID},
      {"RSA public, private TRUE", PUB, TOKEN, rsa_public(v("rsa512_n")).b(CKA_PRIVATE, 1), INCONSISTENT},
      {"RSA public, encrypt and wrap", PUB, TOKEN,
       rsa_public(v("rsa512_n")).b(CKA_ENCRYPT, 1).b(CKA_WRAP, 1).b(CKA_VERIFY, 1), OK, OBJ_TYPE_RSA, EXT, 512,
       0xFF, 0, 0},
      {"public, CKA_VALUE", PUB, TOKEN, rsa_public(v("rsa512_n")).len(CKA_VALUE, 4), TYPE_INVALID},
      {"EC public, verify", PUB, TOKEN, ec_public().b(CKA_VERIFY, 1).b(CKA_TOKEN, 1), OK, OBJ_TYPE_EC, EXT, 4,
       0xFF, 1, 0},
      {"EC public, sign", PUB, TOKEN, ec_public().b(CKA_SIGN, 1), VALUE_INVALID},
      {"EC public, derive (a host's default key pair)", PUB, TOKEN, ec_public().b(CKA_DERIVE, 1), VALUE_INVALID},
      {"EC public, encrypt", PUB, TOKEN, ec_public().b(CKA_ENCRYPT, 1), VALUE_INVALID},
      {"EC public, CKA_MODULUS", PUB, TOKEN, ec_public().raw(CKA_MODULUS, v("rsa512_n")), TYPE_INVALID},
      {"EC public, no point", PUB, TOKEN, Tmpl().ul(CKA_KEY_TYPE, CKK_EC).raw(CKA_EC_PARAMS, P256_OID),
       INCOMPLETE},
      {"EC public, unknown curve", PUB, TOKEN,
       Tmpl().ul(CKA_KEY_TYPE, CKK_EC).len(CKA_EC_PARAMS, 10, 6).raw(CKA_EC_POINT, v("p256_value")),
       CKR_CURVE_NOT_SUPPORTED},
      {"EC public, point cut short", PUB, TOKEN,
       Tmpl().ul(CKA_KEY_TYPE, CKK_EC).raw(CKA_EC_PARAMS, P256_OID).raw(CKA_EC_POINT,
                                                                        Bytes(v("p256_value").begin(),
                                                                              v("p256_value").end() - 1)),
       VALUE_INVALID},
      {"public, no key type", PUB, TOKEN, Tmpl().raw(CKA_MODULUS, v("rsa512_n")), INCOMPLETE},
      {"public, AES key type", PUB, TOKEN, Tmpl().ul(CKA_KEY_TYPE, CKK_AES), VALUE_INVALID},
      {"public, null key type", PUB, TOKEN, Tmpl().null(CKA_KEY_TYPE, sizeof(CK_ULONG)), INCOMPLETE},

      {"RSA private, 512 bits", PRIV, TOKEN, rsa_plain(), OK, OBJ_TYPE_RSA, SENS, 512, 0xFF, 1, 1},
      {"RSA private, 511 bits", PRIV, TOKEN,
       Tmpl()
           .ul(CKA_KEY_TYPE, CKK_RSA)
           .raw(CKA_MODULUS, shifted_right(v("rsa512_n")))
           .raw(CKA_PUBLIC_EXPONENT, v("rsa512_e"))
           .raw(CKA_PRIVATE_EXPONENT, v("rsa512_d")),
       VALUE_INVALID},
      {"RSA private CRT, 512 bits", PRIV, TOKEN, rsa_crt(v("rsa512_q")), OK, OBJ_TYPE_RSA_CRT, SENS, 512, 0xFF,
       1, 1},
      {"RSA private CRT, 511 bits", PRIV, TOKEN, rsa_crt(shifted_right(v("rsa512_q"))), VALUE_INVALID},
      {"RSA private CRT, CKA_MODULUS gives the size", PRIV, TOKEN,
       rsa_crt(shifted_right(v("rsa512_q"))).raw(CKA_MODULUS, v("rsa512_n")), OK, OBJ_TYPE_RSA_CRT, SENS, 512,
       0xFF, 1, 1},
      {"RSA private CRT, 513-byte modulus", PRIV, TOKEN, rsa_crt(v("rsa512_q")).len(CKA_MODULUS, 513),
       VALUE_INVALID},
      {"RSA private CRT, 257-byte prime", PRIV, TOKEN, rsa_crt(Bytes(257, 0xFF)), VALUE_INVALID},
      {"RSA private, no public exponent", PRIV, TOKEN,
       Tmpl().ul(CKA_KEY_TYPE, CKK_RSA).raw(CKA_MODULUS, v("rsa512_n")).raw(CKA_PRIVATE_EXPONENT, v("rsa512_d")),
       INCOMPLETE},
      {"RSA private, no private exponent", PRIV, TOKEN,
       Tmpl().ul(CKA_KEY_TYPE, CKK_RSA).raw(CKA_MODULUS, v("rsa512_n")).raw(CKA_PUBLIC_EXPONENT, v("rsa512_e")),
       INCOMPLETE},
      {"RSA private, derive", PRIV, TOKEN, rsa_plain().b(CKA_DERIVE, 1), INCONSISTENT},
      {"RSA private, CKA_EC_PARAMS", PRIV, TOKEN, rsa_plain().raw(CKA_EC_PARAMS, P256_OID), TYPE_INVALID},
      {"RSA private, decrypt, unwrap, sign", PRIV, TOKEN,
       rsa_plain().b(CKA_DECRYPT, 1).b(CKA_UNWRAP, 1).b(CKA_SIGN, 1), OK, OBJ_TYPE_RSA, SENS, 512, 0xFF, 1, 1},
      {"RSA private, verify", PRIV, TOKEN, rsa_plain().b(CKA_VERIFY, 1), VALUE_INVALID},
      {"RSA private, sign recover", PRIV, TOKEN, rsa_plain().b(CKA_SIGN_RECOVER, 1), VALUE_INVALID},
      {"private, always authenticate FALSE", PRIV, TOKEN, rsa_plain().b(CKA_ALWAYS_AUTHENTICATE, 0), OK,
       OBJ_TYPE_RSA, SENS, 512, 0xFF, 1, 1},
      {"private, always authenticate TRUE", PRIV, TOKEN, rsa_plain().b(CKA_ALWAYS_AUTHENTICATE, 1),
       INCONSISTENT},
      {"private, token FALSE", PRIV, TOKEN, rsa_plain().b(CKA_TOKEN, 0), INCONSISTENT},
      {"private, token 2 reads TRUE", PRIV, TOKEN, rsa_plain().b(CKA_TOKEN, 2).b(CKA_PRIVATE, 3), OK,
       OBJ_TYPE_RSA, SENS, 512, 0xFF, 1, 1},
      {"private, extractable without CKA_SENSITIVE", PRIV, TOKEN, rsa_plain().b(CKA_EXTRACTABLE, 1),
       INCONSISTENT},
      {"private, extractable and not sensitive", PRIV, TOKEN,
       rsa_plain().b(CKA_EXTRACTABLE, 1).b(CKA_SENSITIVE, 0), OK, OBJ_TYPE_RSA, EXT, 512, 0xFF, 1, 1},
      {"private, other class", PRIV, TOKEN, rsa_plain().ul(CKA_CLASS, CKO_PUBLIC_KEY), INCONSISTENT},
      {"private, no key type", PRIV, TOKEN, Tmpl().raw(CKA_VALUE, p256_scalar()), INCOMPLETE},
      {"private, null key type", PRIV, TOKEN, Tmpl().null(CKA_KEY_TYPE, sizeof(CK_ULONG)), VALUE_INVALID},
      {"EC private, 32 bytes", PRIV, TOKEN, ec_private(p256_scalar()), OK, OBJ_TYPE_EC, SENS, 4, 32, 1, 1},
      {"EC private, 31 bytes padded", PRIV, TOKEN, ec_private(drop_front(p256_scalar(), 1)), OK, OBJ_TYPE_EC,
       SENS, 4, 32, 1, 1},
      {"EC private, 33 bytes", PRIV, TOKEN, ec_private(cat(Bytes{0}, p256_scalar())), VALUE_INVALID},
      {"EC private, derive", PRIV, TOKEN, ec_private(p256_scalar()).b(CKA_DERIVE, 1), OK, OBJ_TYPE_EC,
       SENS | ATTR_FLAG_DERIVE, 4, 32, 1, 1},
      {"EC private, decrypt", PRIV, TOKEN, ec_private(p256_scalar()).b(CKA_DECRYPT, 1), VALUE_INVALID},
      {"EC private, CKA_PRIME_1", PRIV, TOKEN, ec_private(p256_scalar()).len(CKA_PRIME_1, 8), TYPE_INVALID},
      {"EC private, no params", PRIV, TOKEN, Tmpl().ul(CKA_KEY_TYPE, CKK_EC).raw(CKA_VALUE, p256_scalar()),
       INCOMPLETE},
      {"EC private, empty value", PRIV, TOKEN, ec_private({}), INCOMPLETE},
      {"DSTU 4145 private, 257-bit curve", PRIV, TOKEN,
       Tmpl()
           .ul(CKA_KEY_TYPE, CKK_VENDOR_DSTU4145)
           .raw(CKA_EC_PARAMS, v("dstu_params_257"))
           .raw(CKA_VALUE, reversed(v("dstu257_scalar_le"))),
       OK, OBJ_TYPE_DSTU4145_FIRST, SENS, 33, 32, 1, 1},
      {"DSTU 4145 private, EC params", PRIV, TOKEN,
       Tmpl().ul(CKA_KEY_TYPE, CKK_VENDOR_DSTU4145).raw(CKA_EC_PARAMS, P256_OID).raw(CKA_VALUE, p256_scalar()),
       CKR_CURVE_NOT_SUPPORTED},
  };
  device_t *devs[3];
  const dev_kind_t kinds[3] = {DEV_KIND_TOKEN, DEV_KIND_HSM_NET, DEV_KIND_TOKEN};
  const uint8_t fw[3] = {8, 8, 6};
  for (int i = 0; i < 3; i++) {
    devs[i] = (device_t *)calloc(1, sizeof(device_t));
    devs[i]->kind = kinds[i];
    devs[i]->info.fw_major = fw[i];
  }
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    object_template_t tpl;
    memset(&tpl, 0xA5, sizeof tpl);
    CK_RV rv = r.parse(devs[r.dev], r.tmpl.attrs.data(), (CK_ULONG)r.tmpl.attrs.size(), &tpl);
    ASSERT_EQ(r.rv, rv);
    if (rv != CKR_OK) {
      EXPECT_EQ(nullptr, tpl.owned);  // nothing left for the caller to free
      continue;
    }
    EXPECT_EQ(r.obj_type, tpl.header.obj_type);
    EXPECT_EQ(r.flags, tpl.header.flags);
    EXPECT_EQ(r.size, obj_header_size(&tpl.header));
    EXPECT_EQ(r.short_len, tpl.header.short_len);
    EXPECT_EQ(r.token, tpl.token);
    EXPECT_EQ(r.is_private, tpl.is_private);
    EXPECT_NE(nullptr, tpl.value);
    obj_template_free(&tpl);
  }
  for (device_t *d : devs) free(d);
}

TEST(TemplateParse, ClassEntry) {
  const struct {
    const char *what;
    Tmpl tmpl;
    CK_RV rv;
    CK_OBJECT_CLASS cls;
  } rows[] = {
      {"the first one counts", Tmpl().ul(CKA_CLASS, CKO_CERTIFICATE).ul(CKA_CLASS, CKO_DATA), OK,
       CKO_CERTIFICATE},
      {"after other entries", Tmpl().b(CKA_TOKEN, 1).ul(CKA_CLASS, CKO_SECRET_KEY), OK, CKO_SECRET_KEY},
      {"none", Tmpl().b(CKA_TOKEN, 1), INCOMPLETE, 0},
      {"short CK_ULONG", Tmpl().len(CKA_CLASS, SHORT_ULONG, 0), INCOMPLETE, 0},
      {"null value", Tmpl().null(CKA_CLASS, sizeof(CK_ULONG)), INCOMPLETE, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    CK_OBJECT_CLASS cls = 0;
    EXPECT_EQ(r.rv, obj_template_class(r.tmpl.attrs.data(), (CK_ULONG)r.tmpl.attrs.size(), &cls));
    EXPECT_EQ(r.cls, cls);
  }
  CK_OBJECT_CLASS cls = 0;
  EXPECT_EQ(INCOMPLETE, obj_template_class(nullptr, 0, &cls));
}

TEST(TemplateParse, FieldsLandInTheHeader) {
  Tmpl t;
  t.raw(CKA_VALUE, {1, 2, 3})
      .raw(CKA_LABEL, {'l', 'b'})
      .raw(CKA_APPLICATION, {'a', 'p', 'p'})
      .raw(CKA_ID, {9, 9, 9, 9})
      .raw(CKA_OBJECT_ID, {0x06, 0x01, 0x2A});
  object_template_t tpl;
  ASSERT_EQ(OK, obj_template_parse_data(nullptr, t.attrs.data(), (CK_ULONG)t.attrs.size(), &tpl));
  EXPECT_EQ(t.attrs[0].pValue, tpl.value);  // the caller's bytes, not a copy
  EXPECT_EQ(3u, tpl.value_len);
  EXPECT_EQ(nullptr, tpl.owned);
  EXPECT_EQ(Bytes({'l', 'b', 0}), Bytes(tpl.header.label, tpl.header.label + 3));
  EXPECT_EQ(2, tpl.header.label_len);
  EXPECT_EQ(Bytes({'a', 'p', 'p'}), Bytes(tpl.header.hash, tpl.header.hash + 3));
  EXPECT_EQ(3, tpl.header.hash_len);
  // The later of CKA_ID and CKA_OBJECT_ID wins, with no tail of the earlier.
  EXPECT_EQ(Bytes({0x06, 0x01, 0x2A, 0}), Bytes(tpl.header.id, tpl.header.id + 4));
  EXPECT_EQ(3, tpl.header.id_len);
  obj_template_free(&tpl);
}

// The stored record: little-endian limbs of each number at its offset, the
// bit count as u32 little-endian at the end, zeroes in between.
void expect_number_at(const object_template_t &tpl, size_t offset, size_t field, const Bytes &be) {
  Bytes want = reversed(be);
  want.resize(field, 0);
  EXPECT_EQ(want, Bytes(tpl.value + offset, tpl.value + offset + field)) << "offset " << offset;
}

TEST(TemplateParse, RsaRecordImagesOfAnOpensslKey) {
  object_template_t tpl;
  Tmpl plain = rsa_plain();
  ASSERT_EQ(OK, obj_template_parse_private_key(nullptr, plain.attrs.data(), (CK_ULONG)plain.attrs.size(), &tpl));
  ASSERT_EQ(1540u, tpl.value_len);
  EXPECT_EQ(tpl.owned, tpl.value);
  expect_number_at(tpl, 0, 512, v("rsa512_d"));
  expect_number_at(tpl, 512, 512, v("rsa512_n"));
  expect_number_at(tpl, 1024, 512, v("rsa512_e"));
  EXPECT_EQ(Bytes({0x00, 0x02, 0, 0}), Bytes(tpl.value + 1536, tpl.value + 1540));
  obj_template_free(&tpl);

  Tmpl crt = rsa_crt(v("rsa512_q"));
  crt.raw(CKA_PRIVATE_EXPONENT, Bytes(64, 0xEE));  // not used by the CRT form
  ASSERT_EQ(OK, obj_template_parse_private_key(nullptr, crt.attrs.data(), (CK_ULONG)crt.attrs.size(), &tpl));
  ASSERT_EQ(1796u, tpl.value_len);
  expect_number_at(tpl, 0, 256, v("rsa512_p"));
  expect_number_at(tpl, 256, 256, v("rsa512_q"));
  expect_number_at(tpl, 512, 256, v("rsa512_dp"));
  expect_number_at(tpl, 768, 256, v("rsa512_dq"));
  expect_number_at(tpl, 1024, 256, v("rsa512_qinv"));
  expect_number_at(tpl, 1280, 512, v("rsa512_e"));
  EXPECT_EQ(Bytes({0x00, 0x02, 0, 0}), Bytes(tpl.value + 1792, tpl.value + 1796));
  obj_template_free(&tpl);
  EXPECT_EQ(nullptr, tpl.owned);
  EXPECT_EQ(0u, tpl.value_len);
}

TEST(TemplateParse, EcPrivateValuesReversedAndPadded) {
  const Bytes be = p256_scalar();
  const struct {
    const char *what;
    Bytes given;
    Bytes stored;
  } rows[] = {
      {"32 bytes", be, v("p256_scalar_le")},
      {"31 bytes, a zero byte on top", drop_front(be, 1), cat(reversed(drop_front(be, 1)), {0})},
      {"1 byte", {0x07}, cat({0x07}, Bytes(31, 0))},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    Tmpl t = ec_private(r.given);
    object_template_t tpl;
    ASSERT_EQ(OK, obj_template_parse_private_key(nullptr, t.attrs.data(), (CK_ULONG)t.attrs.size(), &tpl));
    EXPECT_EQ(r.stored, Bytes(tpl.value, tpl.value + tpl.value_len));
    obj_template_free(&tpl);
  }
}

TEST(TemplateParse, PublicValues) {
  object_template_t tpl;
  Tmpl ec = ec_public();
  ASSERT_EQ(OK, obj_template_parse_public_key(nullptr, ec.attrs.data(), (CK_ULONG)ec.attrs.size(), &tpl));
  EXPECT_EQ(v("p256_value"), Bytes(tpl.value, tpl.value + tpl.value_len));
  obj_template_free(&tpl);

  // RSAPublicKey DER as `openssl rsa -RSAPublicKey_out` writes it: a 00
  // before the modulus' top bit.
  Tmpl rsa = rsa_public(cat({0, 0}, v("rsa512_n")));
  ASSERT_EQ(OK, obj_template_parse_public_key(nullptr, rsa.attrs.data(), (CK_ULONG)rsa.attrs.size(), &tpl));
  const Bytes want = cat(cat(cat({0x30, 0x48, 0x02, 0x41, 0x00}, v("rsa512_n")), {0x02, 0x03}), v("rsa512_e"));
  EXPECT_EQ(want, Bytes(tpl.value, tpl.value + tpl.value_len));
  EXPECT_EQ(512, obj_header_size(&tpl.header));
  obj_template_free(&tpl);
}

// The loop that key generation and unwrapping share: what it records, and
// CKA_VALUE refused where the key's value is made elsewhere.
TEST(TemplateParse, SecretAttributesRecorded) {
  Tmpl t;
  t.ul(CKA_KEY_TYPE, CKK_VENDOR_KALYNA_512).b(CKA_SENSITIVE, 0).b(CKA_EXTRACTABLE, 4).ul(CKA_VALUE_LEN, 64);
  object_template_t tpl = {};
  secret_key_attrs_t attrs;
  memset(&attrs, 0xA5, sizeof attrs);
  ASSERT_EQ(OK,
            obj_template_parse_secret_attrs(nullptr, t.attrs.data(), (CK_ULONG)t.attrs.size(), 0, &tpl, &attrs));
  EXPECT_EQ(1, attrs.sensitive_given);
  EXPECT_EQ(0, attrs.sensitive);
  EXPECT_EQ(1, attrs.extractable_given);
  EXPECT_EQ(1, attrs.extractable);
  EXPECT_EQ(OBJ_TYPE_KALYNA_512, attrs.obj_type);
  EXPECT_EQ(1, attrs.key_type_given);
  EXPECT_EQ(64u, attrs.value_len);
  EXPECT_EQ(1, attrs.value_len_given);

  Tmpl none;
  none.b(CKA_TOKEN, 1);
  ASSERT_EQ(OK, obj_template_parse_secret_attrs(nullptr, none.attrs.data(), (CK_ULONG)none.attrs.size(), 0,
                                                &tpl, &attrs));
  EXPECT_EQ(0, attrs.key_type_given | attrs.sensitive_given | attrs.extractable_given | attrs.value_len_given);
  EXPECT_EQ(1, tpl.token);

  Tmpl with_value = secret(CKK_AES, 16);
  EXPECT_EQ(TYPE_INVALID, obj_template_parse_secret_attrs(nullptr, with_value.attrs.data(),
                                                          (CK_ULONG)with_value.attrs.size(), 0, &tpl, &attrs));
}

}  // namespace
