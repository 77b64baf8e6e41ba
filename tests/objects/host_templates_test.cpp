// The templates real hosts send, captured byte for byte from pkcs11-tool
// and p11tool (objects/host_templates/capture.py), through the template
// parsers on a firmware 8 token and an HSM partition: each with the CK_RV
// and header bytes a user of those tools gets. p11tool has no data-object
// write, so data objects come from pkcs11-tool alone.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "device/device.h"
#include "objects/host_tpl.h"
#include "objects/key_template.h"
#include "objects/template.h"

namespace {
using tolvex::test::Bytes;
using tolvex::test::HostTpl;
using tolvex::test::Tpl;

struct CapturedAttr {
  CK_ATTRIBUTE_TYPE type;
  char kind;          // 'u' a CK_ULONG (num), 'b' bytes (hex), 'n' a null pValue of length num
  unsigned long num;
  const char *hex;
};
struct Captured {
  const char *name;
  bool key_pair;  // C_GenerateKeyPair with mech, else C_CreateObject
  CK_MECHANISM_TYPE mech;
  std::vector<CapturedAttr> pub;
  std::vector<CapturedAttr> tmpl;
};

const Captured captured[] = {
#include "objects/host_templates/host_templates.inc"
};

// CK_ULONG entries at this build's width, so that the same capture serves
// where CK_ULONG has 4 bytes.
Tpl host_template(const std::vector<CapturedAttr> &attrs) {
  Tpl t;
  for (const CapturedAttr &a : attrs) {
    Bytes v;
    if (a.kind == 'u') {
      const CK_ULONG x = (CK_ULONG)a.num;
      v.resize(sizeof x);
      memcpy(v.data(), &x, sizeof x);
    } else if (a.kind == 'b') {
      for (size_t i = 0; a.hex[i] != 0 && a.hex[i + 1] != 0; i += 2)
        v.push_back((uint8_t)std::stoi(std::string(a.hex + i, 2), nullptr, 16));
    } else {
      ADD_FAILURE() << "null values are not captured by any host here";
    }
    t.push_back({a.type, v});
  }
  return t;
}

enum Dev { TOKEN, HSM };

struct Expect {
  const char *name;
  Dev dev;
  CK_RV rv;
  // On success: obj_type, flags, size, short_len, token, private, label length.
  uint8_t obj_type = 0, flags = 0;
  uint16_t size = 0;
  uint8_t short_len = 0, token = 0, is_private = 0, label_len = 0;
};

constexpr uint8_t SENS = ATTR_FLAG_SENSITIVE, EXT = ATTR_FLAG_EXTRACTABLE;
constexpr CK_RV OK = CKR_OK;
// The capture's CKA_VALUE length: a new capture makes a new certificate.
uint16_t captured_value_len(const char *name) {
  for (const Captured &c : captured) {
    if (strcmp(c.name, name) != 0) continue;
    for (const CapturedAttr &a : c.tmpl) {
      if (a.type == CKA_VALUE) return (uint16_t)(strlen(a.hex) / 2);
    }
  }
  return 0;
}
const uint16_t CERT_LEN = captured_value_len("pkcs11-tool -w cert");  // an openssl-made P-256 certificate
constexpr uint16_t DATA_LEN = 17;                                        // "host data object\n"

// Every capture on both devices. Certificates are private on HSM
// partitions: the tools' default CKA_PRIVATE FALSE is refused there and
// p11tool's --mark-private passes; pkcs11-tool asks a public certificate
// even with --private. pkcs11-tool's default EC key pair, and --test-ec's,
// asks the public key to derive, which an EC public key cannot: its users
// pass --usage-sign.
const Expect expected[] = {
    {"pkcs11-tool -w cert", TOKEN, OK, 0xFF, 0, CERT_LEN, 0xFF, 1, 0, 9},
    {"pkcs11-tool -w cert", HSM, CKR_TEMPLATE_INCONSISTENT},
    {"pkcs11-tool -w cert --private", TOKEN, OK, 0xFF, 0, CERT_LEN, 0xFF, 1, 0, 9},
    {"pkcs11-tool -w cert --private", HSM, CKR_TEMPLATE_INCONSISTENT},
    {"pkcs11-tool -w data", TOKEN, OK, 0xFF, 0, DATA_LEN, 0xFF, 1, 0, 9},
    {"pkcs11-tool -w data", HSM, OK, 0xFF, 0, DATA_LEN, 0xFF, 1, 0, 9},
    {"pkcs11-tool -w data --private", TOKEN, OK, 0xFF, 0, DATA_LEN, 0xFF, 1, 1, 9},
    {"pkcs11-tool -w data --private", HSM, OK, 0xFF, 0, DATA_LEN, 0xFF, 1, 1, 9},
    {"pkcs11-tool -w privkey RSA", TOKEN, OK, OBJ_TYPE_RSA_CRT, SENS, 2048, 0xFF, 1, 1, 3},
    {"pkcs11-tool -w privkey RSA", HSM, OK, OBJ_TYPE_RSA_CRT, SENS, 2048, 0xFF, 1, 1, 3},
    {"pkcs11-tool -w privkey EC", TOKEN, OK, OBJ_TYPE_EC, SENS, 4, 32, 1, 1, 2},
    {"pkcs11-tool -w privkey EC", HSM, OK, OBJ_TYPE_EC, SENS, 4, 32, 1, 1, 2},
    {"pkcs11-tool -w pubkey RSA", TOKEN, OK, OBJ_TYPE_RSA, EXT, 2048, 0xFF, 1, 0, 3},
    {"pkcs11-tool -w pubkey RSA", HSM, OK, OBJ_TYPE_RSA, EXT, 2048, 0xFF, 1, 0, 3},
    {"pkcs11-tool -w pubkey EC", TOKEN, OK, OBJ_TYPE_EC, EXT, 4, 0xFF, 1, 0, 2},
    {"pkcs11-tool -w pubkey EC", HSM, OK, OBJ_TYPE_EC, EXT, 4, 0xFF, 1, 0, 2},
    {"pkcs11-tool --keypairgen EC", TOKEN, CKR_ATTRIBUTE_VALUE_INVALID},
    {"pkcs11-tool --keypairgen EC", HSM, CKR_ATTRIBUTE_VALUE_INVALID},
    {"pkcs11-tool --keypairgen EC --usage-sign", TOKEN, OK, OBJ_TYPE_EC, SENS, 4, 0, 1, 1, 2},
    {"pkcs11-tool --keypairgen EC --usage-sign", HSM, OK, OBJ_TYPE_EC, SENS, 4, 0, 1, 1, 2},
    {"pkcs11-tool --keypairgen RSA", TOKEN, OK, OBJ_TYPE_RSA_CRT, SENS, 2048, 0, 1, 1, 2},
    {"pkcs11-tool --keypairgen RSA", HSM, OK, OBJ_TYPE_RSA_CRT, SENS, 2048, 0, 1, 1, 2},
    {"pkcs11-tool --test-ec", TOKEN, CKR_ATTRIBUTE_VALUE_INVALID},
    {"pkcs11-tool --test-ec", HSM, CKR_ATTRIBUTE_VALUE_INVALID},
    {"p11tool --write --load-certificate", TOKEN, OK, 0xFF, 0, CERT_LEN, 0xFF, 1, 0, 9},
    {"p11tool --write --load-certificate", HSM, CKR_TEMPLATE_INCONSISTENT},
    {"p11tool --write --load-certificate --mark-private", TOKEN, OK, 0xFF, 0, CERT_LEN, 0xFF, 1, 1, 9},
    {"p11tool --write --load-certificate --mark-private", HSM, OK, 0xFF, 0, CERT_LEN, 0xFF, 1, 1, 9},
    {"p11tool --write --load-privkey RSA", TOKEN, OK, OBJ_TYPE_RSA_CRT, SENS, 2048, 0xFF, 1, 1, 3},
    {"p11tool --write --load-privkey RSA", HSM, OK, OBJ_TYPE_RSA_CRT, SENS, 2048, 0xFF, 1, 1, 3},
    {"p11tool --write --load-privkey EC", TOKEN, OK, OBJ_TYPE_EC, SENS, 4, 32, 1, 1, 2},
    {"p11tool --write --load-privkey EC", HSM, OK, OBJ_TYPE_EC, SENS, 4, 32, 1, 1, 2},
    {"p11tool --write --load-pubkey RSA", TOKEN, OK, OBJ_TYPE_RSA, EXT, 2048, 0xFF, 1, 0, 3},
    {"p11tool --write --load-pubkey RSA", HSM, OK, OBJ_TYPE_RSA, EXT, 2048, 0xFF, 1, 0, 3},
    {"p11tool --write --load-pubkey EC", TOKEN, OK, OBJ_TYPE_EC, EXT, 4, 0xFF, 1, 0, 2},
    {"p11tool --write --load-pubkey EC", HSM, OK, OBJ_TYPE_EC, EXT, 4, 0xFF, 1, 0, 2},
    {"p11tool --generate-privkey ECDSA", TOKEN, OK, OBJ_TYPE_EC, SENS, 4, 0, 1, 1, 2},
    {"p11tool --generate-privkey ECDSA", HSM, OK, OBJ_TYPE_EC, SENS, 4, 0, 1, 1, 2},
    {"p11tool --generate-privkey RSA", TOKEN, OK, OBJ_TYPE_RSA_CRT, SENS, 2048, 0, 1, 1, 2},
    {"p11tool --generate-privkey RSA", HSM, OK, OBJ_TYPE_RSA_CRT, SENS, 2048, 0, 1, 1, 2},
};

// C_CreateObject's dispatch on the template's class, as the object
// functions do it.
CK_RV parse_create(const device_t *dev, HostTpl &t, object_template_t *out) {
  CK_OBJECT_CLASS cls = 0;
  CK_RV rv = obj_template_class(t.data(), t.count(), &cls);
  if (rv != CKR_OK) return rv;
  switch (cls) {
    case CKO_DATA: return obj_template_parse_data(dev, t.data(), t.count(), out);
    case CKO_CERTIFICATE: return obj_template_parse_certificate(dev, t.data(), t.count(), out);
    case CKO_PUBLIC_KEY: return obj_template_parse_public_key(dev, t.data(), t.count(), out);
    case CKO_PRIVATE_KEY: return obj_template_parse_private_key(dev, t.data(), t.count(), out);
    case CKO_SECRET_KEY: return obj_template_parse_secret_key(dev, t.data(), t.count(), out);
    default: return CKR_ATTRIBUTE_VALUE_INVALID;
  }
}

const Captured *find_capture(const char *name) {
  for (const Captured &c : captured)
    if (strcmp(c.name, name) == 0) return &c;
  return nullptr;
}

TEST(HostTemplates, ThroughTheParsers) {
  device_t *devs[2];
  const dev_kind_t kinds[2] = {DEV_KIND_TOKEN, DEV_KIND_HSM_NET};
  for (int i = 0; i < 2; i++) {
    devs[i] = (device_t *)calloc(1, sizeof(device_t));
    devs[i]->kind = kinds[i];
    devs[i]->info.fw_major = 8;
    devs[i]->info.model = i == 0 ? 4000 : 9000;
  }
  std::set<std::string> covered;
  for (const Expect &e : expected) {
    SCOPED_TRACE(std::string(e.name) + (e.dev == HSM ? " on an HSM" : " on a token"));
    const Captured *c = find_capture(e.name);
    ASSERT_NE(nullptr, c) << "no such capture";
    covered.insert(e.name);
    HostTpl pub(host_template(c->pub)), tmpl(host_template(c->tmpl));
    object_template_t out;
    memset(&out, 0xA5, sizeof out);
    const CK_RV rv = c->key_pair ? obj_template_parse_key_pair(devs[e.dev], c->mech, pub.data(), pub.count(),
                                                              tmpl.data(), tmpl.count(), &out)
                                 : parse_create(devs[e.dev], tmpl, &out);
    ASSERT_EQ(e.rv, rv);
    if (rv != CKR_OK) {
      if (!c->key_pair) {
        EXPECT_EQ(nullptr, out.owned);
      }
      continue;
    }
    EXPECT_EQ(e.obj_type, out.header.obj_type);
    EXPECT_EQ(e.flags, out.header.flags);
    EXPECT_EQ(e.size, obj_header_size(&out.header));
    if (!c->key_pair) {  // a key pair's lengths are set once the device made it
      EXPECT_EQ(e.short_len, out.header.short_len);
    }
    EXPECT_EQ(e.token, out.token);
    EXPECT_EQ(e.is_private, out.is_private);
    EXPECT_EQ(e.label_len, out.header.label_len);
    if (!c->key_pair) {
      obj_template_free(&out);
    }
  }
  for (const Captured &c : captured) {
    EXPECT_EQ(1u, covered.count(c.name)) << c.name << " has no expected row";
  }
  for (device_t *d : devs) free(d);
}

}  // namespace
