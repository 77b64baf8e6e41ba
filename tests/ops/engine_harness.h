// Drives the cipher and MAC engine as the operation bodies do: an init
// that binds the key and sets the mode up, then updates and finals with
// the PKCS#11 length conventions, over any split of the data.
#ifndef TOLVEX_TESTS_OPS_ENGINE_HARNESS_H
#define TOLVEX_TESTS_OPS_ENGINE_HARNESS_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "device/device.h"
#include "objects/object.h"
#include "ops/cipher.h"
#include "pkcs11/session.h"

namespace engine_test {

using Bytes = std::vector<uint8_t>;

inline Bytes unhex(const std::string &s) {
  Bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
  return b;
}

inline std::string hex(const Bytes &b) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// A mechanism with its parameter kept alive beside it.
struct Mech {
  CK_MECHANISM m{};
  Bytes iv;
  CK_AES_CTR_PARAMS ctr{};
  CK_GCM_PARAMS gcm{};
  Bytes aad;
  struct {
    CK_CCM_PARAMS p;
    CK_ULONG q;
  } ccm{};
  CK_MAC_GENERAL_PARAMS general = 0;

  Mech() = default;
  Mech(const Mech &) = delete;
  explicit Mech(CK_MECHANISM_TYPE t) { m.mechanism = t; }
  Mech &with_iv(const Bytes &v) {
    iv = v;
    m.pParameter = iv.data();
    m.ulParameterLen = iv.size();
    return *this;
  }
  Mech &with_ctr(const Bytes &cb, CK_ULONG bits = 128) {
    ctr.ulCounterBits = bits;
    memcpy(ctr.cb, cb.data(), 16);
    m.pParameter = &ctr;
    m.ulParameterLen = sizeof ctr;
    return *this;
  }
  Mech &with_gcm(const Bytes &v, const Bytes &a, CK_ULONG tag_bytes) {
    iv = v;
    aad = a;
    gcm.pIv = iv.data();
    gcm.ulIvLen = iv.size();
    gcm.ulIvBits = iv.size() * 8;
    gcm.pAAD = aad.empty() ? nullptr : aad.data();
    gcm.ulAADLen = aad.size();
    gcm.ulTagBits = tag_bytes * 8;
    m.pParameter = &gcm;
    m.ulParameterLen = sizeof gcm;
    return *this;
  }
  // q 0: the six-word form.
  Mech &with_ccm(CK_ULONG data_len, const Bytes &nonce, const Bytes &a, CK_ULONG mac_len, CK_ULONG q = 0) {
    iv = nonce;
    aad = a;
    ccm.p.ulDataLen = data_len;
    ccm.p.pNonce = iv.data();
    ccm.p.ulNonceLen = iv.size();
    ccm.p.pAAD = aad.empty() ? nullptr : aad.data();
    ccm.p.ulAADLen = aad.size();
    ccm.p.ulMACLen = mac_len;
    ccm.q = q;
    m.pParameter = &ccm;
    m.ulParameterLen = q == 0 ? sizeof(CK_CCM_PARAMS) : sizeof(CK_CCM_PARAMS) + sizeof(CK_ULONG);
    return *this;
  }
  Mech &with_general(CK_ULONG len) {
    general = len;
    m.pParameter = &general;
    m.ulParameterLen = sizeof general;
    return *this;
  }
};

// The engine over one session, as the bodies call it.
struct Driver {
  device_t *dev;
  session_t *s;

  // What cipher_init does around the engine.
  CK_RV init(const Mech &mech, CK_OBJECT_HANDLE key, bool encrypt) {
    const mech_desc_t *d = mech_desc_find(mech.m.mechanism);
    if (d == nullptr || !(d->flags & (encrypt ? CKF_ENCRYPT : CKF_DECRYPT))) return CKR_MECHANISM_INVALID;
    cipher_binding_t b;
    CK_RV rv = cipher_key_check_and_bind(dev, s, d, key, nullptr, &b);
    if (rv != CKR_OK) return rv;
    rv = cipher_op_init(dev, s, d, &b, &mech.m);
    if (rv != CKR_OK) return rv;
    s->op_kind = encrypt ? OP_ENCRYPT : OP_DECRYPT;
    s->mechanism = mech.m.mechanism;
    s->key = key;
    return CKR_OK;
  }
  const mech_desc_t *desc() const { return mech_desc_find(s->mechanism); }
  bool encrypting() const { return s->op_kind == OP_ENCRYPT; }

  // One update; in place when asked (the buffer then holds the larger of
  // input and output).
  CK_RV update(const Bytes &in, Bytes *out, bool in_place = false) {
    CK_ULONG n = 0;
    CK_RV rv = cipher_update(dev, s, desc(), encrypting(), in.data(), in.size(), nullptr, &n);
    if (rv != CKR_OK) return rv;
    Bytes buf(std::max<size_t>(n, in.size()) + 1);
    uint8_t *src = (uint8_t *)in.data();
    if (in_place) {
      memcpy(buf.data(), in.data(), in.size());
      src = buf.data();
    }
    CK_ULONG got = n;
    rv = cipher_update(dev, s, desc(), encrypting(), in.empty() ? nullptr : src, in.size(), buf.data(), &got);
    if (rv != CKR_OK) return rv;
    EXPECT_EQ(n, got);
    out->insert(out->end(), buf.begin(), buf.begin() + (long)got);
    return CKR_OK;
  }
  CK_RV final(Bytes *out) {
    CK_ULONG n = 0;
    CK_RV rv = cipher_final(dev, s, desc(), encrypting(), nullptr, &n);
    if (rv != CKR_OK) return rv;
    Bytes buf(n + 1);
    CK_ULONG got = n;
    rv = cipher_final(dev, s, desc(), encrypting(), buf.data(), &got);
    if (rv != CKR_OK) return rv;
    out->insert(out->end(), buf.begin(), buf.begin() + (long)got);
    return CKR_OK;
  }
  // The whole input in pieces of the given sizes (the last repeats).
  CK_RV run(const Mech &mech, CK_OBJECT_HANDLE key, bool encrypt, const Bytes &in,
            const std::vector<size_t> &pieces, Bytes *out, bool in_place = false) {
    out->clear();
    CK_RV rv = init(mech, key, encrypt);
    if (rv != CKR_OK) return rv;
    size_t off = 0, i = 0;
    while (off < in.size()) {
      size_t n = pieces.empty() ? in.size() : pieces[std::min(i++, pieces.size() - 1)];
      n = std::min(n, in.size() - off);
      rv = update(Bytes(in.begin() + (long)off, in.begin() + (long)(off + n)), out, in_place);
      if (rv != CKR_OK) return rv;
      off += n;
    }
    return final(out);
  }

  CK_RV mac(const Mech &mech, CK_OBJECT_HANDLE key, const Bytes &msg, const std::vector<size_t> &pieces,
            Bytes *out) {
    out->clear();
    CK_RV rv = mac_op_init(dev, s, &mech.m, key, 0);
    if (rv != CKR_OK) return rv;
    size_t off = 0, i = 0;
    while (off < msg.size()) {
      size_t n = pieces.empty() ? msg.size() : pieces[std::min(i++, pieces.size() - 1)];
      n = std::min(n, msg.size() - off);
      rv = mac_op_update(dev, s, msg.data() + off, n);
      if (rv != CKR_OK) return rv;
      off += n;
    }
    CK_ULONG len = 0;
    rv = mac_sign_final(dev, s, nullptr, &len);
    if (rv != CKR_OK) return rv;
    out->resize(len);
    rv = mac_sign_final(dev, s, out->data(), &len);
    s->op_kind = OP_NONE;
    return rv;
  }
  CK_RV verify(const Mech &mech, CK_OBJECT_HANDLE key, const Bytes &msg, const Bytes &sig) {
    CK_RV rv = mac_op_init(dev, s, &mech.m, key, 1);
    if (rv != CKR_OK) return rv;
    rv = mac_op_update(dev, s, msg.data(), msg.size());
    if (rv == CKR_OK) rv = mac_verify_final(dev, s, sig.data(), sig.size());
    s->op_kind = OP_NONE;
    return rv;
  }
};

// A session secret key with its value in host memory.
inline CK_OBJECT_HANDLE session_key(session_t *s, obj_type_t type, const Bytes &value) {
  CK_OBJECT_HANDLE h = 0;
  object_t *o = nullptr;
  if (obj_session_alloc(s, &h, &o) != CKR_OK) return 0;
  o->object_class = CKO_SECRET_KEY;
  o->header.obj_type = type;
  o->value = (uint8_t *)malloc(value.size() + 1);
  if (!value.empty()) memcpy(o->value, value.data(), value.size());
  o->value_len = value.size();
  return h;
}

// A row of vectors/engine_vectors.inc: key, IV (or nonce, counter block),
// AAD, tag or MAC length, input and expected output, all hex.
struct vector_row {
  CK_MECHANISM_TYPE mech;
  const char *key, *iv, *aad;
  unsigned tag_len;
  const char *pt, *out;
};

// A row of BC_GOST_STREAM_ROWS (vectors/engine_bc_vectors.inc).
struct gost_stream_row {
  const char *mode, *key, *iv, *pt, *ct;
};

// Splits every cipher case is run with: whole, byte by byte, uneven.
inline const std::vector<std::vector<size_t>> kSplits = {{}, {1}, {5, 1, 17, 64, 3}};

// The mechanism of a Kalyna mode name of the Bouncy Castle vectors.
inline CK_MECHANISM_TYPE kalyna_mech(const std::string &mode) {
  if (mode == "ecb") return CKM_VENDOR_KALYNA_ECB;
  if (mode == "cbc") return CKM_VENDOR_KALYNA_CBC;
  if (mode == "cfb") return CKM_VENDOR_KALYNA_CFB;
  if (mode == "ofb") return CKM_VENDOR_KALYNA_OFB;
  if (mode == "ctr") return CKM_VENDOR_KALYNA_CTR;
  if (mode == "gcm") return CKM_VENDOR_KALYNA_GCM;
  if (mode == "ccm") return CKM_VENDOR_KALYNA_CCM;
  if (mode == "cmac") return CKM_VENDOR_KALYNA_CMAC;
  return CKM_VENDOR_KALYNA_GMAC;
}

inline obj_type_t kalyna_type(unsigned block) {
  return block == 16 ? OBJ_TYPE_KALYNA_128 : block == 32 ? OBJ_TYPE_KALYNA_256 : OBJ_TYPE_KALYNA_512;
}

}  // namespace engine_test

#endif
