// Keys of the test's own for the operation tests: RSA and EC keys made by
// OpenSSL, DSTU 4145 keys from Bouncy Castle's vectors, staged on the
// emulated partition with the device's own import command before the
// module looks, and found again through the module by class and id.
// OpenSSL also plays the other side: it signs, verifies, encrypts and
// decrypts with the same keys.
#ifndef TOLVEX_TESTS_OPS_LINK_ASYM_KEYS_H
#define TOLVEX_TESTS_OPS_LINK_ASYM_KEYS_H

#include <openssl/rsa.h>
#include <string.h>

#include <string>
#include <vector>

#include "emulator/direct_host.h"
#include "emulator/ossl_checks.h"
#include "ops/link/op_host_fixture.h"

namespace asymtest {
namespace ossl = tolvex::test::ossl;
using tolvex::emu::test::HeaderFields;

// A hex number (the form of Bouncy Castle's DSTU 4145 rows) as the
// little-endian bytes of len the module takes.
inline Bytes le_of(const char *hex_be, size_t len) {
  Bytes be = tolvex::emu::test::hex(std::string(strlen(hex_be) % 2 ? "0" : "") + hex_be);
  Bytes le(len, 0);
  for (size_t i = 0; i < be.size() && i < len; i++) le[i] = be[be.size() - 1 - i];
  return le;
}

struct RsaKey {
  ossl::Pkey pkey;
  ossl::RsaParts parts;
};

inline RsaKey rsa_key(unsigned bits) {
  RsaKey r;
  r.pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
  r.parts.bits = bits;
  auto get = [&](const char *name, Bytes *out) {
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(r.pkey.get(), name, &bn) == 1) {
      out->resize(static_cast<size_t>(BN_num_bytes(bn)));
      BN_bn2bin(bn, out->data());
    }
    BN_clear_free(bn);
  };
  get(OSSL_PKEY_PARAM_RSA_N, &r.parts.n);
  get(OSSL_PKEY_PARAM_RSA_E, &r.parts.e);
  get(OSSL_PKEY_PARAM_RSA_D, &r.parts.d);
  return r;
}

inline const EVP_MD *md_of(CK_MECHANISM_TYPE hash) {
  switch (hash) {
    case CKM_SHA_1: return EVP_sha1();
    case CKM_SHA224: return EVP_sha224();
    case CKM_SHA256: return EVP_sha256();
    case CKM_SHA384: return EVP_sha384();
    case CKM_SHA512: return EVP_sha512();
    case CKM_SHA3_224: return EVP_sha3_224();
    case CKM_SHA3_256: return EVP_sha3_256();
    case CKM_SHA3_384: return EVP_sha3_384();
    case CKM_SHA3_512: return EVP_sha3_512();
    default: return nullptr;
  }
}

inline Bytes md_digest(const EVP_MD *md, const Bytes &data) {
  Bytes out(64);
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
  out.resize(n);
  return out;
}

// OpenSSL's private-key operation (pkeyutl -sign / -decrypt): padding, and
// for signatures the digest type (null: the input is signed as given).
inline Bytes ossl_sign(const RsaKey &k, int padding, const EVP_MD *md, const Bytes &in, int salt = -2) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey.get(), nullptr);
  Bytes out(1024);
  size_t n = out.size();
  bool ok = EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1;
  if (ok && md) ok = EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
  if (ok && padding == RSA_PKCS1_PSS_PADDING) {
    ok = EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1 && EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, salt) == 1;
  }
  ok = ok && EVP_PKEY_sign(ctx, out.data(), &n, in.data(), in.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  out.resize(ok ? n : 0);
  return out;
}

inline bool ossl_verify_pss(const RsaKey &k, const EVP_MD *md, const Bytes &digest, const Bytes &sig, int salt) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey.get(), nullptr);
  const bool ok = EVP_PKEY_verify_init(ctx) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                  EVP_PKEY_CTX_set_signature_md(ctx, md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1 &&
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, salt) == 1 &&
                  EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// OpenSSL's pkeyutl -encrypt (encrypt) or -decrypt, OAEP with md for
// both hashes and the label.
inline Bytes ossl_crypt(const RsaKey &k, bool encrypt, int padding, const Bytes &in,
                        const EVP_MD *md = nullptr, const Bytes &label = {}) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey.get(), nullptr);
  Bytes out(1024);
  size_t n = out.size();
  bool ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1;
  if (ok && padding == RSA_PKCS1_OAEP_PADDING) {
    ok = EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) == 1;
    if (ok && !label.empty()) {
      unsigned char *l = (unsigned char *)OPENSSL_memdup(label.data(), label.size());
      ok = EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, l, (int)label.size()) == 1;
    }
  }
  ok = ok && (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &n, in.data(), in.size())
                      : EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size())) == 1;
  EVP_PKEY_CTX_free(ctx);
  out.resize(ok ? n : 0);
  return out;
}

// A key staged on the device: its file and id.
struct Staged {
  uint8_t index;
  Bytes id;
};

}  // namespace asymtest

// The operation fixture with keys: stage() imports keys into the partition
// (files from 63 down) before the module loads; after login, priv() and
// pub() find a key's private object and its public-key object.
class AsymHost : public OpHostFixture {
 protected:
  std::vector<asymtest::Staged> staged;

  // Imports a key with the device's own command; header size is the
  // modulus bits (RSA) or the curve code (EC, DSTU 4145).
  void stage(uint8_t type, uint16_t size, const Bytes &value, const Bytes &id, uint8_t flags = 0x08) {
    tolvex::emu::test::DirectHost h(emu());
    ASSERT_EQ(0, h.login(tolvex::emu::kLoginUser, "123456"));
    asymtest::HeaderFields f;
    f.type = type;
    f.size = size;
    f.short_len = type == 7 ? 0 : (uint8_t)value.size();
    f.flags = flags;
    f.label = "asym key";
    f.id = id;
    const uint8_t index = (uint8_t)(63 - staged.size());
    using tolvex::emu::test::cat;
    using tolvex::emu::test::indexed;
    ASSERT_EQ(0, h.call(tolvex::emu::cmd::CREATE_OBJECT, cat(indexed(index, tolvex::emu::test::make_header(f)), value)));
    staged.push_back({index, id});
  }
  void stage_rsa(const asymtest::RsaKey &k, const Bytes &id) {
    stage(7, (uint16_t)k.parts.bits, asymtest::ossl::rsa_plain_image(k.parts), id);
  }
  // Opens the partition, stages keys through `staging` and logs in.
  template <class F>
  void open_with_keys(F staging, tolvex::emu::DeviceConfig cfg = partition_config()) {
    start_partitions(cfg, 1);
    staging();
    if (HasFatalFailure()) return;
    module_path = TOLVEX_DEVROOT_MODULE_PATH;  // logins need the emulator's root key
    load(1);
    if (HasFatalFailure()) return;
    slot = slots()[0];
    ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
    login();
    emu().frame_log().clear();
  }
  // The object of class `cls` and CKA_ID `id` that session `s` sees, or 0
  // when it sees none or more than one (*rv: the first refusal, if any).
  // It expects nothing, so a thread may look while objects come and go.
  CK_OBJECT_HANDLE find_in(CK_SESSION_HANDLE s, CK_OBJECT_CLASS cls, const Bytes &id, CK_RV *rv) {
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_ID, (void *)id.data(), id.size()}};
    CK_OBJECT_HANDLE h[2] = {0, 0};
    CK_ULONG n = 0;
    *rv = f->C_FindObjectsInit(s, t, 2);
    if (*rv != CKR_OK) return 0;
    *rv = f->C_FindObjects(s, h, 2, &n);
    CK_RV fin = f->C_FindObjectsFinal(s);
    if (*rv == CKR_OK) *rv = fin;
    return *rv == CKR_OK && n == 1 ? h[0] : 0;
  }
  CK_OBJECT_HANDLE find(CK_OBJECT_CLASS cls, const Bytes &id) {
    CK_RV rv = CKR_OK;
    CK_OBJECT_HANDLE h = find_in(session, cls, id, &rv);
    EXPECT_CKR(CKR_OK, rv);
    EXPECT_NE(0u, h) << "one object of class " << cls;
    return h;
  }
  CK_OBJECT_HANDLE priv(const Bytes &id) { return find(CKO_PRIVATE_KEY, id); }
  CK_OBJECT_HANDLE pub(const Bytes &id) { return find(CKO_PUBLIC_KEY, id); }

  // One-shot signature; empty on failure (the CKR goes to *rv).
  Bytes sign(CK_MECHANISM mech, CK_OBJECT_HANDLE key, const Bytes &data, CK_RV *rv = nullptr) {
    CK_RV r = f->C_SignInit(session, &mech, key);
    Bytes sig(1024);
    CK_ULONG n = sig.size();
    if (r == CKR_OK) r = f->C_Sign(session, (CK_BYTE_PTR)data.data(), data.size(), sig.data(), &n);
    if (rv) {
      *rv = r;
    } else {
      EXPECT_CKR(CKR_OK, r);
    }
    sig.resize(r == CKR_OK ? n : 0);
    return sig;
  }
  CK_RV verify(CK_MECHANISM mech, CK_OBJECT_HANDLE key, const Bytes &data, const Bytes &sig) {
    CK_RV r = f->C_VerifyInit(session, &mech, key);
    if (r != CKR_OK) return r;
    return f->C_Verify(session, (CK_BYTE_PTR)data.data(), data.size(), (CK_BYTE_PTR)sig.data(), sig.size());
  }
  CK_RV encrypt(CK_MECHANISM mech, CK_OBJECT_HANDLE key, const Bytes &data, Bytes *out) {
    CK_RV r = f->C_EncryptInit(session, &mech, key);
    out->assign(1024, 0);
    CK_ULONG n = out->size();
    if (r == CKR_OK) r = f->C_Encrypt(session, (CK_BYTE_PTR)data.data(), data.size(), out->data(), &n);
    out->resize(r == CKR_OK ? n : 0);
    return r;
  }
  CK_RV decrypt(CK_MECHANISM mech, CK_OBJECT_HANDLE key, const Bytes &data, Bytes *out) {
    CK_RV r = f->C_DecryptInit(session, &mech, key);
    out->assign(1024, 0);
    CK_ULONG n = out->size();
    if (r == CKR_OK) r = f->C_Decrypt(session, (CK_BYTE_PTR)data.data(), data.size(), out->data(), &n);
    out->resize(r == CKR_OK ? n : 0);
    return r;
  }
};

#endif
