// An operation keeps the key it was set up with: when its handle comes to
// name another object (a logout and login reload the private objects, a
// destroyed key's handle goes to the next new object) the next call of the
// operation fails and ends it, and no device command goes out with the
// other object. Saved sign and verify records are taken back only for a
// key their mechanism and kind could have run with.
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include "emulator/emu_test_util.h"
#include "ops/link/asym_keys.h"
#include "protocol.h"

namespace {
using namespace asymtest;
using tolvex::emu::cmd::PRIVATE_OP;

const Bytes kP256Params = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

Bytes openssl_hmac_sha256(const Bytes &key, const Bytes &msg) {
  Bytes out(32);
  unsigned n = 0;
  HMAC(EVP_sha256(), key.data(), (int)key.size(), msg.data(), msg.size(), out.data(), &n);
  out.resize(n);
  return out;
}

class OpKey : public AsymHost {
 protected:
  ossl::Pkey ec = ossl::ec_generate(4);
  CK_FUNCTION_LIST_3_0 *m = nullptr;

  void ready() {
    open_with_keys([&] { stage(1, 4, ossl::ec_private_le(ec, 32), {0x61}); });
    m = mod->v3_0;
    ASSERT_NE(nullptr, m);
  }
  void relogin() {
    ASSERT_CKR(CKR_OK, f->C_Logout(session));
    login();
  }
  CK_OBJECT_HANDLE secret(CK_KEY_TYPE type, const Bytes &value, bool token = false, bool priv = true) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE, tok = token, pv = priv;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},   {CKA_KEY_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &tok, 1},            {CKA_PRIVATE, &pv, 1},
                        {CKA_ENCRYPT, &yes, 1},          {CKA_DECRYPT, &yes, 1},
                        {CKA_SIGN, &yes, 1},             {CKA_VERIFY, &yes, 1},
                        {CKA_VALUE, (void *)value.data(), value.size()}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, f->C_CreateObject(session, t, 9, &h));
    return h;
  }
  CK_RV sign_update(const Bytes &part) {
    return f->C_SignUpdate(session, (CK_BYTE_PTR)part.data(), part.size());
  }
  CK_RV encrypt_update(const Bytes &in, Bytes *out) {
    out->assign(in.size() + 16, 0);
    CK_ULONG n = out->size();
    CK_RV rv = f->C_EncryptUpdate(session, (CK_BYTE_PTR)in.data(), in.size(), out->data(), &n);
    out->resize(rv == CKR_OK ? n : 0);
    return rv;
  }
};

// C_SignInit, then a logout and a login in the middle of the signature:
// the private key's handle ended with the logout, and so did the
// operation. Nothing reaches the device.
TEST_F(OpKey, LogoutEndsASignatureWithAPrivateKey) {
  ready();
  const Bytes msg = pattern_message(200);
  CK_MECHANISM ecdsa = {CKM_ECDSA_SHA256, nullptr, 0};
  for (bool one_shot : {false, true}) {
    SCOPED_TRACE(one_shot ? "C_Sign" : "C_SignUpdate and C_SignFinal");
    const CK_OBJECT_HANDLE sk = priv({0x61});
    ASSERT_CKR(CKR_OK, f->C_SignInit(session, &ecdsa, sk));
    if (!one_shot) {
      EXPECT_CKR(CKR_OK, sign_update(msg));
    }
    relogin();
    emu().frame_log().clear();
    Bytes sig(64);
    CK_ULONG n = sig.size();
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED,
               one_shot ? f->C_Sign(session, (CK_BYTE_PTR)msg.data(), msg.size(), sig.data(), &n)
                        : f->C_SignFinal(session, sig.data(), &n));
    EXPECT_EQ(0u, requests(PRIVATE_OP));
    // The key found again signs as OpenSSL verifies.
    sig = sign(ecdsa, priv({0x61}), msg);
    EXPECT_TRUE(ossl::ecdsa_verify(4, ossl::ec_public_xy(ec), ossl::sha256(msg), sig));
  }
}

// A multi-part AES encryption with a token key (private on the device)
// ends at the logout; an HMAC with a public session key goes on across it,
// to the MAC that OpenSSL computes.
TEST_F(OpKey, LogoutEndsOnlyTheOperationsOnPrivateKeys) {
  ready();
  const Bytes kv = pattern_message(16), in = pattern_message(32);
  const CK_OBJECT_HANDLE token_aes = secret(CKK_AES, kv, true);
  Bytes iv(16, 3);
  CK_MECHANISM cbc = {CKM_AES_CBC, iv.data(), iv.size()};
  ASSERT_CKR(CKR_OK, f->C_EncryptInit(session, &cbc, token_aes));
  Bytes out;
  ASSERT_CKR(CKR_OK, encrypt_update(Bytes(in.begin(), in.begin() + 16), &out));
  relogin();
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, encrypt_update(Bytes(in.begin() + 16, in.end()), &out));
  EXPECT_TRUE(out.empty());

  const Bytes hk = pattern_message(32);
  const CK_OBJECT_HANDLE hmac_key = secret(CKK_GENERIC_SECRET, hk, false, false);
  CK_MECHANISM hmac = {CKM_SHA256_HMAC, nullptr, 0};
  ASSERT_CKR(CKR_OK, f->C_SignInit(session, &hmac, hmac_key));
  EXPECT_CKR(CKR_OK, sign_update(Bytes(in.begin(), in.begin() + 10)));
  relogin();
  EXPECT_CKR(CKR_OK, sign_update(Bytes(in.begin() + 10, in.end())));
  Bytes mac(32);
  CK_ULONG n = mac.size();
  ASSERT_CKR(CKR_OK, f->C_SignFinal(session, mac.data(), &n));
  EXPECT_EQ(openssl_hmac_sha256(hk, in), mac);
}

// Each operation set up with K1, K1 destroyed, K2 made in its handle: the
// next call fails as for a destroyed key, and the operation is over.
TEST_F(OpKey, ANewKeyInTheHandleOfADestroyedOneIsNotUsed) {
  ready();
  const Bytes k1 = pattern_message(16);
  Bytes k2 = k1;
  k2[0] ^= 1;
  const Bytes part = pattern_message(48);
  Bytes iv(16, 1);
  struct Row {
    const char *what;
    CK_MECHANISM_TYPE mech;
    CK_KEY_TYPE type;
    size_t key_len;
    int kind;  // 0 sign, 1 verify, 2 encrypt, 3 decrypt
    bool update_first;
  } rows[] = {
      {"HMAC sign update", CKM_SHA256_HMAC, CKK_GENERIC_SECRET, 16, 0, true},
      {"HMAC C_Sign", CKM_SHA256_HMAC, CKK_GENERIC_SECRET, 16, 0, false},
      {"CMAC verify update", CKM_AES_CMAC, CKK_AES, 16, 1, true},
      {"AES-CBC encrypt update", CKM_AES_CBC, CKK_AES, 16, 2, true},
      {"AES-CBC C_Encrypt", CKM_AES_CBC, CKK_AES, 16, 2, false},
      {"AES-CTR decrypt update", CKM_AES_CTR, CKK_AES, 16, 3, true},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    const CK_OBJECT_HANDLE key = secret(r.type, Bytes(k1.begin(), k1.begin() + r.key_len));
    CK_AES_CTR_PARAMS ctr = {128, {}};
    CK_MECHANISM mm = {r.mech, nullptr, 0};
    if (r.mech == CKM_AES_CBC) mm = {r.mech, iv.data(), iv.size()};
    if (r.mech == CKM_AES_CTR) mm = {r.mech, &ctr, sizeof ctr};
    CK_RV (*init)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) =
        r.kind == 0 ? f->C_SignInit : r.kind == 1 ? f->C_VerifyInit : r.kind == 2 ? f->C_EncryptInit : f->C_DecryptInit;
    ASSERT_CKR(CKR_OK, init(session, &mm, key));
    Bytes out(part.size() + 16);
    CK_ULONG n = out.size();
    auto update = [&] {
      n = out.size();
      switch (r.kind) {
        case 0: return f->C_SignUpdate(session, (CK_BYTE_PTR)part.data(), part.size());
        case 1: return f->C_VerifyUpdate(session, (CK_BYTE_PTR)part.data(), part.size());
        case 2: return f->C_EncryptUpdate(session, (CK_BYTE_PTR)part.data(), part.size(), out.data(), &n);
        default: return f->C_DecryptUpdate(session, (CK_BYTE_PTR)part.data(), part.size(), out.data(), &n);
      }
    };
    if (r.update_first) {
      ASSERT_CKR(CKR_OK, update());
    }
    ASSERT_CKR(CKR_OK, f->C_DestroyObject(session, key));
    ASSERT_EQ(key, secret(r.type, Bytes(k2.begin(), k2.begin() + r.key_len))) << "the freed handle is taken again";
    if (r.update_first) {
      EXPECT_CKR(CKR_KEY_HANDLE_INVALID, update());
    } else if (r.kind == 0) {
      EXPECT_CKR(CKR_KEY_HANDLE_INVALID, f->C_Sign(session, (CK_BYTE_PTR)part.data(), part.size(), out.data(), &n));
    } else {
      EXPECT_CKR(CKR_KEY_HANDLE_INVALID, f->C_Encrypt(session, (CK_BYTE_PTR)part.data(), part.size(), out.data(), &n));
    }
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, update()) << "the operation ended";
    ASSERT_CKR(CKR_OK, f->C_DestroyObject(session, key));
  }
}

// The device-key form: the signing key destroyed and a new key pair
// generated into its handle. No PRIVATE_OP goes out for the new object.
TEST_F(OpKey, ADeviceKeyGeneratedIntoTheHandleOfTheSigningKeyDoesNotSign) {
  ready();
  const Bytes msg = pattern_message(64);
  CK_MECHANISM ecdsa = {CKM_ECDSA_SHA256, nullptr, 0};
  const CK_OBJECT_HANDLE sk = priv({0x61});
  ASSERT_CKR(CKR_OK, f->C_SignInit(session, &ecdsa, sk));
  EXPECT_CKR(CKR_OK, sign_update(msg));
  ASSERT_CKR(CKR_OK, f->C_DestroyObject(session, sk));
  CK_MECHANISM gen = {CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  CK_BBOOL yes = CK_TRUE;
  std::string label = "in the freed handle";
  CK_ATTRIBUTE pub_t[] = {{CKA_EC_PARAMS, (void *)kP256Params.data(), kP256Params.size()}, {CKA_VERIFY, &yes, 1}};
  CK_ATTRIBUTE priv_t[] = {{CKA_SIGN, &yes, 1}, {CKA_TOKEN, &yes, 1}, {CKA_LABEL, label.data(), label.size()}};
  CK_OBJECT_HANDLE hpub = 0, hpriv = 0;
  ASSERT_CKR(CKR_OK, f->C_GenerateKeyPair(session, &gen, pub_t, 2, priv_t, 3, &hpub, &hpriv));
  // Whichever half takes the freed handle, it is not the key of the init.
  ASSERT_TRUE(sk == hpriv || sk == hpub) << "a new object takes the freed handle";
  emu().frame_log().clear();
  Bytes sig(64);
  CK_ULONG n = sig.size();
  EXPECT_CKR(CKR_OBJECT_HANDLE_INVALID, f->C_SignFinal(session, sig.data(), &n));
  EXPECT_EQ(0u, requests(PRIVATE_OP));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_SignFinal(session, sig.data(), &n));
}

// Message operations: K1 destroyed and K2 made in its handle after the
// init. The next message fails and the operation is over; K2 serves a new
// init.
TEST_F(OpKey, MessageOperationsDoNotTakeANewKeyInTheirHandle) {
  ready();
  const Bytes k1 = pattern_message(32), msg = pattern_message(64);
  Bytes k2 = k1;
  k2[0] ^= 1;
  Bytes iv(12, 7), tag(16), out(msg.size());
  CK_GCM_MESSAGE_PARAMS p = {iv.data(), iv.size(), 0, CKG_NO_GENERATE, tag.data(), 128};
  for (bool sign : {false, true}) {
    SCOPED_TRACE(sign ? "HMAC message signing" : "AES-256-GCM message encryption");
    const CK_KEY_TYPE type = sign ? CKK_GENERIC_SECRET : CKK_AES;
    CK_MECHANISM mm = {sign ? CKM_SHA256_HMAC : CKM_AES_GCM, nullptr, 0};
    auto init = sign ? m->C_MessageSignInit : m->C_MessageEncryptInit;
    auto one = [&] {
      CK_ULONG n = out.size();
      return sign ? m->C_SignMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(), out.data(), &n)
                  : m->C_EncryptMessage(session, &p, sizeof p, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(),
                                        out.data(), &n);
    };
    const CK_OBJECT_HANDLE key = secret(type, k1);
    ASSERT_CKR(CKR_OK, init(session, &mm, key));
    ASSERT_CKR(CKR_OK, one());
    ASSERT_CKR(CKR_OK, f->C_DestroyObject(session, key));
    ASSERT_EQ(key, secret(type, k2)) << "the freed handle is taken again";
    EXPECT_CKR(CKR_KEY_HANDLE_INVALID, one());
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, one()) << "the operation ended";
    ASSERT_CKR(CKR_OK, init(session, &mm, key));
    ASSERT_CKR(CKR_OK, one());
    if (sign) {
      EXPECT_EQ(openssl_hmac_sha256(k2, msg), Bytes(out.begin(), out.begin() + 32));
    }
    EXPECT_CKR(CKR_OK, (sign ? m->C_MessageSignFinal : m->C_MessageEncryptFinal)(session));
    ASSERT_CKR(CKR_OK, f->C_DestroyObject(session, key));
  }
}

void put_le(Bytes &r, size_t off, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; i++) r[off + i] = (uint8_t)(v >> (8 * i));
}

// Saved records relabelled with a mechanism or a kind their key cannot
// run: each is refused as C_SignInit or C_VerifyInit would refuse the
// pair, and the session keeps its own operation.
TEST_F(OpKey, RelabelledSavedRecordsAreRefused) {
  RsaKey rsa = rsa_key(2048);
  open_with_keys([&] {
    stage(1, 4, ossl::ec_private_le(ec, 32), {0x61});
    stage_rsa(rsa, {0x62});
  });
  m = mod->v3_0;
  ASSERT_NE(nullptr, m);
  const CK_OBJECT_HANDLE ec_priv = priv({0x61}), ec_pub = pub({0x61}), rsa_priv = priv({0x62}),
                         rsa_pub = pub({0x62});
  CK_SESSION_HANDLE second = 0;
  ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &second));
  const Bytes msg = pattern_message(100);
  enum Kind : uint64_t { SIGN = 1, VERIFY = 2, ENCRYPT = 4, DECRYPT = 5 };
  const CK_FLAGS flag_of[] = {0, CKF_SIGN, CKF_VERIFY, 0, CKF_ENCRYPT, CKF_DECRYPT};
  // An operation of this kind set up in `session` (signatures with half
  // the message), saved and cancelled.
  auto record = [&](Kind kind, CK_MECHANISM_TYPE mech, CK_OBJECT_HANDLE key) {
    CK_MECHANISM mm = {mech, nullptr, 0};
    auto init = kind == SIGN ? f->C_SignInit : kind == VERIFY ? f->C_VerifyInit : f->C_EncryptInit;
    EXPECT_CKR(CKR_OK, init(session, &mm, key));
    if (kind != ENCRYPT) {
      EXPECT_CKR(CKR_OK, (kind == VERIFY ? f->C_VerifyUpdate : f->C_SignUpdate)(session, (CK_BYTE_PTR)msg.data(), 50));
    }
    CK_ULONG n = 0;
    EXPECT_CKR(CKR_OK, f->C_GetOperationState(session, nullptr, &n));
    Bytes r(n);
    EXPECT_CKR(CKR_OK, f->C_GetOperationState(session, r.data(), &n));
    EXPECT_CKR(CKR_OK, m->C_SessionCancel(session, flag_of[kind]));
    return r;
  };
  auto restore = [&](const Bytes &r, Kind kind, CK_OBJECT_HANDLE key) {
    const bool cipher = kind == ENCRYPT || kind == DECRYPT;
    return f->C_SetOperationState(second, (CK_BYTE_PTR)r.data(), r.size(), cipher ? key : 0, cipher ? 0 : key);
  };
  struct Row {
    const char *what;
    Kind kind;
    CK_MECHANISM_TYPE mech;
    CK_OBJECT_HANDLE key;
    Kind relabel_kind;
    CK_MECHANISM_TYPE relabel;
  } rows[] = {
      {"RSA signature as ECDSA", SIGN, CKM_SHA256_RSA_PKCS, rsa_priv, SIGN, CKM_ECDSA_SHA256},
      {"ECDSA signature as RSA", SIGN, CKM_ECDSA_SHA256, ec_priv, SIGN, CKM_SHA256_RSA_PKCS},
      {"EC verification as RSA", VERIFY, CKM_ECDSA_SHA256, ec_pub, VERIFY, CKM_SHA256_RSA_PKCS},
      {"RSA verification as ECDSA", VERIFY, CKM_SHA256_RSA_PKCS, rsa_pub, VERIFY, CKM_ECDSA_SHA256},
      {"a signature with a private key as a verification", SIGN, CKM_ECDSA_SHA256, ec_priv, VERIFY, CKM_ECDSA_SHA256},
      {"a verification with a public key as a signature", VERIFY, CKM_ECDSA_SHA256, ec_pub, SIGN, CKM_ECDSA_SHA256},
      {"an encryption with a public key as a decryption", ENCRYPT, CKM_RSA_PKCS, rsa_pub, DECRYPT, CKM_RSA_PKCS},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Bytes rec = record(r.kind, r.mech, r.key);
    ASSERT_EQ(1080u, rec.size());
    // The control: the record as saved is taken.
    ASSERT_CKR(CKR_OK, restore(rec, r.kind, r.key));
    EXPECT_CKR(CKR_OK, m->C_SessionCancel(second, flag_of[r.kind]));
    put_le(rec, 16, r.relabel_kind, 4);
    put_le(rec, 24, r.relabel, 8);
    CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
    ASSERT_CKR(CKR_OK, f->C_DigestInit(second, &sha));
    EXPECT_CKR(CKR_OK, f->C_DigestUpdate(second, (CK_BYTE_PTR)msg.data(), 10));
    EXPECT_CKR(CKR_SAVED_STATE_INVALID, restore(rec, r.relabel_kind, r.key));
    EXPECT_CKR(CKR_OK, f->C_DigestUpdate(second, (CK_BYTE_PTR)msg.data() + 10, msg.size() - 10));
    Bytes d(32);
    CK_ULONG n = d.size();
    EXPECT_CKR(CKR_OK, f->C_DigestFinal(second, d.data(), &n));
    EXPECT_EQ(ossl::sha256(msg), d) << "the session's own digest went on";
  }
}

}  // namespace
