// Saved operation state and C_SessionCancel through the module: digests of
// every hash saved mid-message and finished in another session (hashlib,
// Bouncy Castle), an ECDSA signature restored with its device key (OpenSSL
// verifies), the record's fixed offsets, the refusals, a tamper table of
// records that name out-of-range indices, and the cancel rules.
#include <gtest/gtest.h>

#include <functional>

#include "crypto/sym/vectors/gost_vectors.h"
#include "crypto/sym/vectors/kalyna_bc_vectors.h"
#include "emulator/emu_test_util.h"
#include "ops/link/asym_keys.h"
#include "ops/link/digest_cases.h"
#include "tolvex/pkcs11_vendor.h"

namespace {
using namespace asymtest;
using tolvex::emu::test::hex;

constexpr size_t kSize = 1080;

class OpState : public AsymHost {
 protected:
  CK_FUNCTION_LIST_3_0 *m = nullptr;
  CK_SESSION_HANDLE second = 0;
  tolvex::test::ossl::Pkey ec = tolvex::test::ossl::ec_generate(4);
  tolvex::test::ossl::Pkey ec2 = tolvex::test::ossl::ec_generate(4);

  void ready() {
    open_with_keys([&] {
      stage(1, 4, tolvex::test::ossl::ec_private_le(ec, 32), {0x41});
      stage(1, 4, tolvex::test::ossl::ec_private_le(ec2, 32), {0x42});
    });
    m = mod->v3_0;
    ASSERT_NE(nullptr, m);
    ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &second));
  }
  Bytes save(CK_SESSION_HANDLE h, CK_RV want = CKR_OK) {
    CK_ULONG n = 0;
    CK_RV rv = f->C_GetOperationState(h, nullptr, &n);
    EXPECT_CKR(want, rv);
    if (rv != CKR_OK) return {};
    EXPECT_EQ(kSize, n);
    Bytes r(n);
    EXPECT_CKR(CKR_OK, f->C_GetOperationState(h, r.data(), &n));
    return r;
  }
  CK_RV restore(CK_SESSION_HANDLE h, Bytes r, CK_OBJECT_HANDLE enc = 0, CK_OBJECT_HANDLE auth = 0) {
    return f->C_SetOperationState(h, r.data(), r.size(), enc, auth);
  }
  void digest_init(CK_SESSION_HANDLE h, CK_MECHANISM_TYPE mech) {
    CK_MECHANISM mm = {mech, nullptr, 0};
    ASSERT_CKR(CKR_OK, f->C_DigestInit(h, &mm));
  }
  void update(CK_SESSION_HANDLE h, const Bytes &d, size_t from, size_t to) {
    EXPECT_CKR(CKR_OK, f->C_DigestUpdate(h, (CK_BYTE_PTR)d.data() + from, to - from));
  }
  Bytes final_of(CK_SESSION_HANDLE h) {
    Bytes out(64);
    CK_ULONG n = out.size();
    EXPECT_CKR(CKR_OK, f->C_DigestFinal(h, out.data(), &n));
    out.resize(n);
    return out;
  }
};

void put32(Bytes &r, size_t off, uint32_t v) {
  for (int i = 0; i < 4; i++) r[off + i] = (uint8_t)(v >> (8 * i));
}

TEST_F(OpState, EveryHashContinuesInAnotherSession) {
  ready();
  // Messages of two bytes and more, so that each can be cut.
  std::vector<digest_cases::Case> cases;
  for (const digest_cases::Case &c : digest_cases::all_cases()) {
    if (c.msg.size() >= 2) cases.push_back(c);
  }
  std::set<CK_MECHANISM_TYPE> seen;
  for (const digest_cases::Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "mechanism 0x" << c.mechanism << std::dec << " length " << c.msg.size());
    seen.insert(c.mechanism);
    const size_t cut = std::min<size_t>(100, c.msg.size() / 2);
    digest_init(session, c.mechanism);
    update(session, c.msg, 0, cut);
    const Bytes r = save(session);
    ASSERT_CKR(CKR_OK, restore(second, r));
    update(second, c.msg, cut, c.msg.size());
    EXPECT_EQ(c.digest, final_of(second));
    // Saving changed nothing in the first session.
    update(session, c.msg, cut, c.msg.size());
    EXPECT_EQ(c.digest, final_of(session));
  }
  EXPECT_EQ(13u, seen.size());
}

TEST_F(OpState, RecordFieldsSitAtTheirOffsets) {
  ready();
  digest_init(session, CKM_SHA256);
  const Bytes msg = pattern_message(100);
  update(session, msg, 0, 100);
  const Bytes r = save(session);
  EXPECT_EQ(Bytes({'0', 'Z', 'A', 'Q'}), Bytes(r.begin(), r.begin() + 4));
  EXPECT_EQ(Bytes({1, 0, 0, 0}), Bytes(r.begin() + 4, r.begin() + 8));
  EXPECT_EQ(Bytes({3, 0, 0, 0, 0, 0, 0, 0}), Bytes(r.begin() + 16, r.begin() + 24)) << "kind, has_key";
  EXPECT_EQ(Bytes({0x50, 0x02, 0, 0, 0, 0, 0, 0}), Bytes(r.begin() + 24, r.begin() + 32)) << "CKM_SHA256";
  EXPECT_EQ(Bytes({1, 0, 0, 0, 7, 0, 0, 0}), Bytes(r.begin() + 32, r.begin() + 40)) << "data passed, SHA-256";
  EXPECT_EQ(Bytes(r.begin() + 36, r.begin() + 40), Bytes(r.begin() + 80, r.begin() + 84)) << "the context's id";
  EXPECT_EQ(Bytes(1080 - 766, 0), Bytes(r.begin() + 766, r.end())) << "no cipher state";
}

TEST_F(OpState, EcdsaSignatureRestoredWithItsKeyVerifiesInOpenSsl) {
  ready();
  const CK_OBJECT_HANDLE sk = priv({0x41}), other = priv({0x42});
  CK_MECHANISM mech = {CKM_ECDSA_SHA256, nullptr, 0};
  const Bytes msg = pattern_message(333);
  ASSERT_CKR(CKR_OK, f->C_SignInit(session, &mech, sk));
  EXPECT_CKR(CKR_OK, f->C_SignUpdate(session, (CK_BYTE_PTR)msg.data(), 100));
  const Bytes r = save(session);
  EXPECT_CKR(CKR_KEY_NEEDED, restore(second, r));
  EXPECT_CKR(CKR_KEY_NOT_NEEDED, restore(second, r, sk, sk));
  EXPECT_CKR(CKR_KEY_NOT_NEEDED, restore(second, r, sk, 0));
  EXPECT_CKR(CKR_KEY_CHANGED, restore(second, r, 0, other));
  EXPECT_CKR(CKR_KEY_HANDLE_INVALID, restore(second, r, 0, 0x7777));
  ASSERT_CKR(CKR_OK, restore(second, r, 0, sk));
  EXPECT_CKR(CKR_OK, f->C_SignUpdate(second, (CK_BYTE_PTR)msg.data() + 100, msg.size() - 100));
  Bytes sig(64);
  CK_ULONG n = sig.size();
  ASSERT_CKR(CKR_OK, f->C_SignFinal(second, sig.data(), &n));
  EXPECT_TRUE(tolvex::test::ossl::ecdsa_verify(4, tolvex::test::ossl::ec_public_xy(ec),
                                               tolvex::test::ossl::sha256(msg), sig));
  // A digest record takes no key.
  digest_init(second, CKM_SHA256);
  const Bytes d = save(second);
  EXPECT_CKR(CKR_KEY_NOT_NEEDED, restore(session, d, 0, sk));
  EXPECT_CKR(CKR_KEY_NOT_NEEDED, restore(session, d, sk, 0));
}

TEST_F(OpState, UnsaveableAndForeignRecords) {
  ready();
  save(session, CKR_OPERATION_NOT_INITIALIZED);
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_GetOperationState(session, nullptr, nullptr));
  CK_MECHANISM sig = {CKM_ECDSA_SHA256, nullptr, 0};
  ASSERT_CKR(CKR_OK, m->C_MessageSignInit(session, &sig, priv({0x41})));
  save(session, CKR_STATE_UNSAVEABLE);
  EXPECT_CKR(CKR_OK, m->C_MessageSignFinal(session));
  digest_init(session, CKM_SHA256);
  Bytes small(kSize - 1);
  CK_ULONG n = small.size();
  EXPECT_CKR(CKR_BUFFER_TOO_SMALL, f->C_GetOperationState(session, small.data(), &n));
  EXPECT_EQ(kSize, n);
  const Bytes r = save(session);
  Bytes shorter(r.begin(), r.end() - 1);
  EXPECT_CKR(CKR_SAVED_STATE_INVALID, restore(second, shorter));
  EXPECT_CKR(CKR_SAVED_STATE_INVALID, f->C_SetOperationState(second, nullptr, kSize, 0, 0));
  Bytes v2 = r;
  v2[4] = 2;
  EXPECT_CKR(CKR_SAVED_STATE_INVALID, restore(second, v2));
  Bytes other_instance = r;
  other_instance[9] ^= 0x10;
  EXPECT_CKR(CKR_SAVED_STATE_INVALID, restore(second, other_instance));
}

// One field at a time: each record names something the saved operation
// could not have had, and is refused with the session left as it was.
TEST_F(OpState, TamperedRecordsAreRefusedAndTheSessionKeepsItsOperation) {
  ready();
  const Bytes msg = pattern_message(300);
  auto record_of = [&](CK_MECHANISM_TYPE mech) {
    digest_init(session, mech);
    update(session, msg, 0, 100);
    Bytes r = save(session);
    f->C_DigestFinal(session, nullptr, nullptr);
    Bytes out(64);
    CK_ULONG n = out.size();
    f->C_DigestFinal(session, out.data(), &n);
    return r;
  };
  const Bytes sha1 = record_of(CKM_SHA_1), gost = record_of(CKM_VENDOR_GOST34311),
              sha3 = record_of(CKM_SHA3_256), kupyna = record_of(CKM_VENDOR_KUPYNA_256),
              sha256 = record_of(CKM_SHA256);
  struct Tamper {
    const char *what;
    const Bytes *base;
    size_t off;
    uint32_t value;
  } rows[] = {
      {"unit 200", &sha256, 904, 200},
      {"buffered 64", &sha256, 896, 64},
      {"block size 16", &sha256, 900, 16},
      {"stream position 70", &sha256, 912 + 144 + 16, 70},
      {"label length 300", &sha256, 504 + 4, 300},
      {"OAEP hash 99", &sha256, 504, 99},
      {"SHA-1 fill 200", &sha1, 80 + 8 + 84, 200},
      {"GOST fill 40", &gost, 80 + 8 + 128, 40},
      {"GOST S-box pointer set", &gost, 80 + 8 + 168, 0x1000},
      {"SHA-3 lane 30", &sha3, 80 + 8 + 8 + 400 + 2, 30},
      {"SHA-3 capacity 1", &sha3, 80 + 8 + 8 + 400 + 4, 1},
      {"Kupyna buffered 200", &kupyna, 80 + 8 + 128 + 128 + 16 + 8, 200},
      {"Kupyna block 16", &kupyna, 80 + 8 + 128 + 128 + 16, 16},
      {"kind 6", &sha256, 16, 6},
      {"kind 0", &sha256, 16, 0},
      {"has_key flipped", &sha256, 20, 1},
      {"a MAC mechanism", &sha256, 24, CKM_SHA256_HMAC},
      {"another hash's mechanism", &sha256, 24, CKM_SHA384},
      {"hash id unlike the context", &sha256, 36, 8},
      {"magic", &sha256, 0, 0x51415A31},
  };
  // The control: a chaining word is the hash's own business and is taken,
  // so the offsets above point into the fields they name.
  Bytes word = sha1;
  put32(word, 80 + 8, 0x01020304);
  EXPECT_CKR(CKR_OK, restore(second, word));
  EXPECT_CKR(CKR_OK, m->C_SessionCancel(second, CKF_DIGEST));
  for (const Tamper &t : rows) {
    SCOPED_TRACE(t.what);
    digest_init(second, CKM_SHA256);
    update(second, msg, 0, 10);
    Bytes r = *t.base;
    put32(r, t.off, t.value);
    EXPECT_CKR(CKR_SAVED_STATE_INVALID, restore(second, r));
    update(second, msg, 10, msg.size());
    EXPECT_EQ(tolvex::test::ossl::sha256(msg), final_of(second)) << "the session's own digest went on";
  }
}

// MACs and GCM keep what the record cannot carry (a keyed-hash pad, a tag
// in progress): each is refused and stays usable to its end.
TEST_F(OpState, MacAndGcmOperationsAreUnsaveable) {
  ready();
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  auto secret = [&](CK_KEY_TYPE type, Bytes value) {
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &no, 1},           {CKA_PRIVATE, &yes, 1},
                        {CKA_ENCRYPT, &yes, 1},        {CKA_DECRYPT, &yes, 1},
                        {CKA_SIGN, &yes, 1},           {CKA_VERIFY, &yes, 1},
                        {CKA_VALUE, value.data(), value.size()}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, f->C_CreateObject(session, t, 9, &h));
    return h;
  };
  const CK_OBJECT_HANDLE hk = secret(CKK_GENERIC_SECRET, Bytes(32, 0x0B)), ak = secret(CKK_AES, Bytes(16, 3));
  const Bytes msg = pattern_message(40);
  CK_BYTE_PTR d = (CK_BYTE_PTR)msg.data();
  Bytes out(64), iv(12, 1), tag(16);
  CK_ULONG n = 0;
  CK_MECHANISM hmac = {CKM_SHA256_HMAC, nullptr, 0};
  CK_GCM_PARAMS gp = {iv.data(), 12, 96, nullptr, 0, 128};
  CK_MECHANISM gcm = {CKM_AES_GCM, &gp, sizeof gp}, msg_gcm = {CKM_AES_GCM, nullptr, 0};
  CK_GCM_MESSAGE_PARAMS mp = {iv.data(), 12, 0, CKG_NO_GENERATE, tag.data(), 128};
  const struct {
    const char *what;
    std::function<CK_RV()> start, end;
  } rows[] = {
      {"HMAC sign", [&] { return f->C_SignInit(session, &hmac, hk); },
       [&] { return n = 32, f->C_Sign(session, d, msg.size(), out.data(), &n); }},
      {"HMAC sign after an update",
       [&] {
         CK_RV rv = f->C_SignInit(session, &hmac, hk);
         return rv != CKR_OK ? rv : f->C_SignUpdate(session, d, 20);
       },
       [&] { return n = 32, f->C_SignFinal(session, out.data(), &n); }},
      {"HMAC verify", [&] { return f->C_VerifyInit(session, &hmac, hk); },
       [&] { return f->C_VerifyFinal(session, out.data(), 32) == CKR_SIGNATURE_INVALID ? CKR_OK : CKR_GENERAL_ERROR; }},
      {"HMAC message sign", [&] { return m->C_MessageSignInit(session, &hmac, hk); },
       [&] { return m->C_MessageSignFinal(session); }},
      {"HMAC message open",
       [&] {
         CK_RV rv = m->C_MessageSignInit(session, &hmac, hk);
         return rv != CKR_OK ? rv : m->C_SignMessageBegin(session, nullptr, 0);
       },
       [&] {
         n = 32;
         CK_RV rv = m->C_SignMessageNext(session, nullptr, 0, d, 5, out.data(), &n);
         return rv != CKR_OK ? rv : m->C_MessageSignFinal(session);
       }},
      {"HMAC message verify", [&] { return m->C_MessageVerifyInit(session, &hmac, hk); },
       [&] { return m->C_MessageVerifyFinal(session); }},
      {"GCM encrypt after an update",
       [&] {
         CK_RV rv = f->C_EncryptInit(session, &gcm, ak);
         return rv != CKR_OK ? rv : (n = 64, f->C_EncryptUpdate(session, d, 20, out.data(), &n));
       },
       [&] { return n = 64, f->C_EncryptFinal(session, out.data(), &n); }},
      {"GCM decrypt", [&] { return f->C_DecryptInit(session, &gcm, ak); },
       [&] { return n = 64, f->C_DecryptFinal(session, out.data(), &n) == CKR_ENCRYPTED_DATA_LEN_RANGE
                                ? CKR_OK : CKR_GENERAL_ERROR; }},
      {"GCM message encrypt", [&] { return m->C_MessageEncryptInit(session, &msg_gcm, ak); },
       [&] {
         n = 64;
         CK_RV rv = m->C_EncryptMessage(session, &mp, sizeof mp, nullptr, 0, d, 20, out.data(), &n);
         return rv != CKR_OK ? rv : m->C_MessageEncryptFinal(session);
       }},
      {"GCM message open",
       [&] {
         CK_RV rv = m->C_MessageDecryptInit(session, &msg_gcm, ak);
         return rv != CKR_OK ? rv : m->C_DecryptMessageBegin(session, &mp, sizeof mp, nullptr, 0);
       },
       [&] { return m->C_MessageDecryptFinal(session); }},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_CKR(CKR_OK, r.start());
    save(session, CKR_STATE_UNSAVEABLE);
    EXPECT_CKR(CKR_OK, r.end()) << "the refusal ended nothing";
    save(session, CKR_OPERATION_NOT_INITIALIZED);
  }
}

TEST_F(OpState, RestoreOverAnOpenMessageLeavesNoMessageBehind) {
  ready();
  CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
  CK_KEY_TYPE type = CKK_AES;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  Bytes value(16, 3);
  CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}, {CKA_TOKEN, &no, 1},
                      {CKA_PRIVATE, &yes, 1},        {CKA_ENCRYPT, &yes, 1},             {CKA_VALUE, value.data(), 16}};
  CK_OBJECT_HANDLE key = 0;
  ASSERT_CKR(CKR_OK, f->C_CreateObject(second, t, 6, &key));
  CK_MECHANISM gcm = {CKM_AES_GCM, nullptr, 0};
  ASSERT_CKR(CKR_OK, m->C_MessageEncryptInit(second, &gcm, key));
  Bytes iv(12, 1), tag(16);
  CK_GCM_MESSAGE_PARAMS p = {iv.data(), 12, 0, CKG_NO_GENERATE, tag.data(), 128};
  ASSERT_CKR(CKR_OK, m->C_EncryptMessageBegin(second, &p, sizeof p, nullptr, 0));
  digest_init(session, CKM_SHA256);
  ASSERT_CKR(CKR_OK, restore(second, save(session)));
  Bytes out(32);
  CK_ULONG n = out.size();
  ASSERT_CKR(CKR_OK, f->C_DigestFinal(second, out.data(), &n));
  ASSERT_CKR(CKR_OK, m->C_MessageEncryptInit(second, &gcm, key));
  const Bytes pt = pattern_message(20);
  n = out.size();
  EXPECT_CKR(CKR_OK, m->C_EncryptMessage(second, &p, sizeof p, nullptr, 0, (CK_BYTE_PTR)pt.data(), pt.size(),
                                         out.data(), &n));
  EXPECT_CKR(CKR_OK, m->C_EncryptMessageBegin(second, &p, sizeof p, nullptr, 0));
}

TEST_F(OpState, SessionCancel) {
  ready();
  auto digesting = [&] { digest_init(session, CKM_SHA256); };
  auto fresh_init_works = [&] {
    CK_MECHANISM mm = {CKM_SHA256, nullptr, 0};
    EXPECT_CKR(CKR_OK, f->C_DigestInit(session, &mm));
    Bytes out(32);
    CK_ULONG n = out.size();
    EXPECT_CKR(CKR_OK, f->C_DigestFinal(session, out.data(), &n));
  };
  digesting();
  EXPECT_CKR(CKR_OK, m->C_SessionCancel(session, CKF_DIGEST));
  fresh_init_works();
  digesting();
  EXPECT_CKR(CKR_OPERATION_CANCEL_FAILED, m->C_SessionCancel(session, CKF_DIGEST | CKF_SIGN));
  fresh_init_works();
  digesting();
  EXPECT_CKR(CKR_OPERATION_CANCEL_FAILED, m->C_SessionCancel(session, CKF_SIGN));
  Bytes out(32);
  CK_ULONG n = out.size();
  EXPECT_CKR(CKR_OK, f->C_DigestFinal(session, out.data(), &n)) << "a flag not matching leaves the digest";
  EXPECT_CKR(CKR_OPERATION_CANCEL_FAILED, m->C_SessionCancel(session, CKF_FIND_OBJECTS));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, m->C_SessionCancel(session, 0));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, m->C_SessionCancel(session, CKF_DIGEST | 0x1));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, m->C_SessionCancel(session, 0x8000));
  EXPECT_CKR(CKR_OPERATION_CANCEL_FAILED, m->C_SessionCancel(session, CKF_SIGN_RECOVER));
  digesting();
  EXPECT_CKR(CKR_OPERATION_CANCEL_FAILED, m->C_SessionCancel(session, CKF_DIGEST | CKF_VERIFY_RECOVER));
  fresh_init_works();
  // A search ends; an open message operation ends with its message.
  CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE tpl = {CKA_CLASS, &cls, sizeof cls};
  ASSERT_CKR(CKR_OK, f->C_FindObjectsInit(session, &tpl, 1));
  EXPECT_CKR(CKR_OK, m->C_SessionCancel(session, CKF_FIND_OBJECTS));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_FindObjectsFinal(session));
  CK_MECHANISM sig = {CKM_ECDSA_SHA256, nullptr, 0};
  ASSERT_CKR(CKR_OK, m->C_MessageSignInit(session, &sig, priv({0x41})));
  ASSERT_CKR(CKR_OK, m->C_SignMessageBegin(session, nullptr, 0));
  EXPECT_CKR(CKR_OK, m->C_SessionCancel(session, CKF_MESSAGE_SIGN));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, m->C_MessageSignFinal(session));
  ASSERT_CKR(CKR_OK, m->C_MessageSignInit(session, &sig, priv({0x41})));
  EXPECT_CKR(CKR_OK, m->C_SignMessageBegin(session, nullptr, 0)) << "no message left open";
  EXPECT_CKR(CKR_OK, m->C_MessageSignFinal(session));
}

}  // namespace
