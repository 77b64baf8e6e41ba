// The message functions through the 3.0 list: GCM messages against NIST's
// CAVP rows and Bouncy Castle's Kalyna GCM, IV generation from the device,
// the refusals, the key bound once per operation, and message signing with
// device keys checked by OpenSSL (RSA, ECDSA) and Bouncy Castle (DSTU 4145).
#include <gtest/gtest.h>

#include "crypto/pk/ec_curves.h"
#include "crypto/sym/vectors/kalyna_bc_vectors.h"
#include "crypto/sym/vectors/nist_aead_vectors.h"
#include "emulator/emu_test_util.h"
#include "protocol.h"
#include "ops/engine_harness.h"
#include "ops/link/asym_keys.h"
#include "ops/vectors/engine_vectors.inc"
#include "tolvex/pkcs11_vendor.h"

namespace {
using namespace asymtest;
using tolvex::emu::test::hex;

class Message : public AsymHost {
 protected:
  CK_FUNCTION_LIST_3_0 *m = nullptr;

  void ready() {
    open_with_keys([] {});
    m = mod->v3_0;
    ASSERT_NE(nullptr, m);
  }
  CK_OBJECT_HANDLE secret(CK_KEY_TYPE type, const Bytes &value) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls},        {CKA_KEY_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &no, 1},                  {CKA_PRIVATE, &yes, 1},
                        {CKA_ENCRYPT, &yes, 1},               {CKA_DECRYPT, &yes, 1},
                        {CKA_SIGN, &yes, 1},                  {CKA_VERIFY, &yes, 1},
                        {CKA_VALUE, (void *)value.data(), value.size()}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, m->C_CreateObject(session, t, 9, &h));
    return h;
  }
  CK_GCM_MESSAGE_PARAMS params(Bytes &iv, Bytes &tag, CK_ULONG fixed = 0, CK_ULONG gen = CKG_NO_GENERATE) {
    return {iv.data(), iv.size(), fixed, gen, tag.data(), tag.size() * 8};
  }
  // One message, one-shot; the output, empty on failure.
  Bytes one_shot(bool encrypt, CK_GCM_MESSAGE_PARAMS *p, const Bytes &aad, const Bytes &in, CK_RV *rv) {
    Bytes out(in.size() + 1, 0xEE);
    CK_ULONG n = out.size();
    auto fn = encrypt ? m->C_EncryptMessage : m->C_DecryptMessage;
    *rv = fn(session, p, sizeof *p, (CK_BYTE_PTR)aad.data(), aad.size(), (CK_BYTE_PTR)in.data(),
             in.size(), out.data(), &n);
    out.resize(n);
    return out;
  }
  // The same message through Begin and Next with parts of `step` bytes.
  Bytes parts(bool encrypt, CK_GCM_MESSAGE_PARAMS *p, const Bytes &aad, const Bytes &in, size_t step) {
    auto begin = encrypt ? m->C_EncryptMessageBegin : m->C_DecryptMessageBegin;
    auto next = encrypt ? m->C_EncryptMessageNext : m->C_DecryptMessageNext;
    EXPECT_CKR(CKR_OK, begin(session, p, sizeof *p, (CK_BYTE_PTR)aad.data(), aad.size()));
    Bytes out;
    size_t off = 0;
    do {
      const size_t k = std::min(step, in.size() - off);
      const bool last = off + k == in.size();
      Bytes o(k + 1);
      CK_ULONG n = o.size();
      EXPECT_CKR(CKR_OK, next(session, p, sizeof *p, (CK_BYTE_PTR)in.data() + off, k, o.data(), &n,
                              last ? CKF_END_OF_MESSAGE : 0));
      EXPECT_EQ(k, n);
      out.insert(out.end(), o.begin(), o.begin() + n);
      off += k;
    } while (off < in.size());
    return out;
  }
  // Encrypts and decrypts one known message both ways under a fresh init.
  void check_gcm(CK_MECHANISM_TYPE mech, CK_OBJECT_HANDLE key, Bytes iv, const Bytes &aad,
                 const Bytes &pt, const Bytes &ct, const Bytes &want_tag) {
    CK_MECHANISM mm = {mech, nullptr, 0};
    ASSERT_CKR(CKR_OK, m->C_MessageEncryptInit(session, &mm, key));
    Bytes tag(want_tag.size());
    CK_GCM_MESSAGE_PARAMS p = params(iv, tag);
    CK_RV rv;
    EXPECT_EQ(ct, one_shot(true, &p, aad, pt, &rv));
    EXPECT_CKR(CKR_OK, rv);
    EXPECT_EQ(want_tag, tag);
    for (size_t step : {size_t(1), size_t(7), size_t(16), pt.size() + 1}) {
      std::fill(tag.begin(), tag.end(), 0);
      EXPECT_EQ(ct, parts(true, &p, aad, pt, step)) << "parts of " << step;
      EXPECT_EQ(want_tag, tag) << "parts of " << step;
    }
    EXPECT_CKR(CKR_OK, m->C_MessageEncryptFinal(session));
    ASSERT_CKR(CKR_OK, m->C_MessageDecryptInit(session, &mm, key));
    tag = want_tag;
    EXPECT_EQ(pt, one_shot(false, &p, aad, ct, &rv));
    EXPECT_CKR(CKR_OK, rv);
    EXPECT_EQ(pt, parts(false, &p, aad, ct, 5));
    EXPECT_CKR(CKR_OK, m->C_MessageDecryptFinal(session));
  }
};

TEST_F(Message, AesGcmCavpRowsOneShotAndInParts) {
  ready();
  size_t used[2][2][2] = {};  // key 128/256, tag 12/16, with AAD
  for (const gcm_vector &v : kGcmEncrypt) {
    const Bytes key = hex(v.key), iv = hex(v.iv), pt = hex(v.pt), aad = hex(v.aad), tag = hex(v.tag);
    if (iv.size() != 12 || pt.empty() || (key.size() != 16 && key.size() != 32)) continue;
    if (tag.size() != 12 && tag.size() != 16) continue;
    size_t &u = used[key.size() == 32][tag.size() == 16][!aad.empty()];
    if (u >= 2) continue;
    u++;
    SCOPED_TRACE(testing::Message() << "key " << v.key << " iv " << v.iv);
    check_gcm(CKM_AES_GCM, secret(CKK_AES, key), iv, aad, pt, hex(v.ct), tag);
  }
  // Both key sizes, both tag lengths, with and without AAD.
  for (int i = 0; i < 2; i++) {
    EXPECT_GT(used[i][0][0] + used[i][0][1] + used[i][1][0] + used[i][1][1], 0u) << "key size " << i;
    EXPECT_GT(used[0][i][0] + used[0][i][1] + used[1][i][0] + used[1][i][1], 0u) << "tag length " << i;
    EXPECT_GT(used[0][0][i] + used[0][1][i] + used[1][0][i] + used[1][1][i], 0u) << "AAD " << i;
  }
}

// HMAC-SHA256 rows of Python's hmac (the committed engine vectors), one
// message whole and one in parts under the same operation; the last part
// asked three times (length, short buffer, right buffer) is taken once and
// equals C_Sign over the whole message.
TEST_F(Message, HmacSha256MessagesEqualPythonHmac) {
  ready();
  const engine_test::vector_row rows[] = {ENGINE_VECTOR_ROWS};
  size_t used = 0;
  for (const engine_test::vector_row &r : rows) {
    if (r.mech != CKM_SHA256_HMAC || strlen(r.pt) < 2 * 40 || used == 2) continue;
    used++;
    SCOPED_TRACE(testing::Message() << "key " << r.key);
    const Bytes msg = hex(r.pt);
    Bytes want = hex(r.out);
    const CK_OBJECT_HANDLE key = secret(CKK_GENERIC_SECRET, hex(r.key));
    CK_MECHANISM mech = {CKM_SHA256_HMAC, nullptr, 0};
    ASSERT_CKR(CKR_OK, m->C_MessageSignInit(session, &mech, key));
    CK_ULONG n = 0;
    EXPECT_CKR(CKR_OK, m->C_SignMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(), nullptr, &n));
    EXPECT_EQ(32u, n);
    Bytes mac(32);
    n = 16;
    EXPECT_CKR(CKR_BUFFER_TOO_SMALL,
               m->C_SignMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(), mac.data(), &n));
    EXPECT_EQ(32u, n);
    EXPECT_CKR(CKR_OK, m->C_SignMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(), mac.data(), &n));
    EXPECT_EQ(want, mac);
    // The second message in parts; the last part asked three times.
    const size_t cut = msg.size() / 3;
    ASSERT_CKR(CKR_OK, m->C_SignMessageBegin(session, nullptr, 0));
    EXPECT_CKR(CKR_OK, m->C_SignMessageNext(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), cut, nullptr, nullptr));
    CK_BYTE_PTR last = (CK_BYTE_PTR)msg.data() + cut;
    const CK_ULONG last_len = msg.size() - cut;
    n = 0;
    EXPECT_CKR(CKR_OK, m->C_SignMessageNext(session, nullptr, 0, last, last_len, nullptr, &n));
    EXPECT_EQ(32u, n);
    Bytes parts_mac(32, 0xEE);
    n = 31;
    EXPECT_CKR(CKR_BUFFER_TOO_SMALL, m->C_SignMessageNext(session, nullptr, 0, last, last_len, parts_mac.data(), &n));
    EXPECT_EQ(32u, n);
    EXPECT_EQ(Bytes(32, 0xEE), parts_mac);
    EXPECT_CKR(CKR_OK, m->C_SignMessageNext(session, nullptr, 0, last, last_len, parts_mac.data(), &n));
    EXPECT_EQ(32u, n);
    EXPECT_EQ(want, parts_mac) << "every part taken once";
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED,
               m->C_SignMessageNext(session, nullptr, 0, last, last_len, nullptr, nullptr));
    EXPECT_CKR(CKR_OK, m->C_MessageSignFinal(session));
    // C_Sign over the whole message agrees.
    ASSERT_CKR(CKR_OK, m->C_SignInit(session, &mech, key));
    Bytes whole(32);
    n = whole.size();
    EXPECT_CKR(CKR_OK, m->C_Sign(session, (CK_BYTE_PTR)msg.data(), msg.size(), whole.data(), &n));
    EXPECT_EQ(parts_mac, whole);
    // Verification, whole and in parts, and a changed byte refused.
    ASSERT_CKR(CKR_OK, m->C_MessageVerifyInit(session, &mech, key));
    EXPECT_CKR(CKR_OK, m->C_VerifyMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(), want.data(),
                                          want.size()));
    Bytes bad = want;
    bad[7] ^= 0x40;
    EXPECT_CKR(CKR_SIGNATURE_INVALID, m->C_VerifyMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(),
                                                         bad.data(), bad.size()));
    ASSERT_CKR(CKR_OK, m->C_VerifyMessageBegin(session, nullptr, 0));
    EXPECT_CKR(CKR_OK, m->C_VerifyMessageNext(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), cut, nullptr, 0));
    EXPECT_CKR(CKR_OK, m->C_VerifyMessageNext(session, nullptr, 0, last, last_len, want.data(), want.size()));
    EXPECT_CKR(CKR_OK, m->C_MessageVerifyFinal(session));
  }
  EXPECT_EQ(2u, used);
}

// The general-length HMAC keeps its parameter from the init for every
// message: the truncated Python hmac values.
TEST_F(Message, GeneralLengthHmacKeepsItsLengthPerMessage) {
  ready();
  const engine_test::vector_row rows[] = {ENGINE_VECTOR_ROWS};
  size_t used = 0;
  for (const engine_test::vector_row &r : rows) {
    if (r.mech != CKM_SHA256_HMAC_GENERAL || strlen(r.pt) == 0) continue;
    used++;
    SCOPED_TRACE(testing::Message() << "key " << r.key);
    const Bytes msg = hex(r.pt);
    Bytes want = hex(r.out);
    CK_MAC_GENERAL_PARAMS len = r.tag_len;
    CK_MECHANISM mech = {CKM_SHA256_HMAC_GENERAL, &len, sizeof len};
    const CK_OBJECT_HANDLE key = secret(CKK_GENERIC_SECRET, hex(r.key));
    ASSERT_CKR(CKR_OK, m->C_MessageSignInit(session, &mech, key));
    len = 32;  // the init took its copy
    for (int i = 0; i < 2; i++) {
      Bytes mac(32);
      CK_ULONG n = mac.size();
      EXPECT_CKR(CKR_OK, m->C_SignMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(), mac.data(), &n));
      mac.resize(n);
      EXPECT_EQ(want, mac) << "message " << i;
    }
    EXPECT_CKR(CKR_OK, m->C_MessageSignFinal(session));
    len = r.tag_len;
    ASSERT_CKR(CKR_OK, m->C_MessageVerifyInit(session, &mech, key));
    EXPECT_CKR(CKR_OK, m->C_VerifyMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(), want.data(),
                                          want.size()));
    EXPECT_CKR(CKR_OK, m->C_MessageVerifyFinal(session));
  }
  EXPECT_GE(used, 2u);
}

TEST_F(Message, KalynaGcmEqualsBouncyCastle) {
  ready();
  size_t n = 0;
  for (const kalyna_mode_vector &v : kKalynaModes) {
    if (std::string(v.mode) != "gcm" || v.block > 32) continue;
    const Bytes key = hex(v.key), ct_tag = hex(v.ct);
    const CK_KEY_TYPE type = v.block == 16 ? CKK_VENDOR_KALYNA_128 : CKK_VENDOR_KALYNA_256;
    SCOPED_TRACE(testing::Message() << "block " << v.block << " key " << v.key);
    const Bytes ct(ct_tag.begin(), ct_tag.end() - v.param), tag(ct_tag.end() - v.param, ct_tag.end());
    check_gcm(CKM_VENDOR_KALYNA_GCM, secret(type, key), hex(v.iv), hex(v.aad), hex(v.pt), ct, tag);
    n++;
  }
  EXPECT_GE(n, 4u);
}

TEST_F(Message, GeneratedIvKeepsTheFixedBytesAndTakesOneRandomCommand) {
  ready();
  const CK_OBJECT_HANDLE key = secret(CKK_AES, Bytes(16, 0x42));
  CK_MECHANISM mm = {CKM_AES_GCM, nullptr, 0};
  ASSERT_CKR(CKR_OK, m->C_MessageEncryptInit(session, &mm, key));
  Bytes iv = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}, tag(16);
  const Bytes pt = pattern_message(40), aad = {9, 9};
  CK_GCM_MESSAGE_PARAMS p = params(iv, tag, 32, CKG_GENERATE_RANDOM);
  emu().frame_log().clear();
  CK_RV rv;
  const Bytes ct = one_shot(true, &p, aad, pt, &rv);
  ASSERT_CKR(CKR_OK, rv);
  EXPECT_EQ(1u, requests(tolvex::emu::cmd::GET_RANDOM));
  EXPECT_EQ(Bytes({1, 2, 3, 4}), Bytes(iv.begin(), iv.begin() + 4));
  EXPECT_NE(Bytes(8, 0), Bytes(iv.begin() + 4, iv.end()));
  // The generated IV is the one used: decryption with it restores.
  EXPECT_CKR(CKR_OK, m->C_MessageEncryptFinal(session));
  ASSERT_CKR(CKR_OK, m->C_MessageDecryptInit(session, &mm, key));
  p.ivGenerator = CKG_NO_GENERATE;
  EXPECT_EQ(pt, one_shot(false, &p, aad, ct, &rv));
  EXPECT_CKR(CKR_OK, rv);
  // A generator on decryption is refused before any frame.
  p.ivGenerator = CKG_GENERATE;
  emu().frame_log().clear();
  one_shot(false, &p, aad, ct, &rv);
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, rv);
  EXPECT_EQ(0u, requests(tolvex::emu::cmd::GET_RANDOM));
  EXPECT_CKR(CKR_OK, m->C_MessageDecryptFinal(session));
  // An answer cut short is not random data.
  ASSERT_CKR(CKR_OK, m->C_MessageEncryptInit(session, &mm, key));
  tolvex::emu::Fault cut;
  cut.kind = tolvex::emu::FaultKind::CutData;
  cut.command = tolvex::emu::cmd::GET_RANDOM;
  cut.bytes = 4;
  emu().add_fault(cut);
  p.ivGenerator = CKG_GENERATE_RANDOM;
  const Bytes out = one_shot(true, &p, aad, pt, &rv);
  EXPECT_CKR(CKR_FUNCTION_FAILED, rv);
  EXPECT_TRUE(out.empty());
  // The operation stays for the next message.
  p.ivGenerator = CKG_NO_GENERATE;
  one_shot(true, &p, aad, pt, &rv);
  EXPECT_CKR(CKR_OK, rv);
}

TEST_F(Message, RefusalsSendNothing) {
  ready();
  const CK_OBJECT_HANDLE key = secret(CKK_AES, Bytes(32, 0x17));
  CK_MECHANISM ccm = {CKM_AES_CCM, nullptr, 0};
  EXPECT_CKR(CKR_MECHANISM_INVALID, m->C_MessageEncryptInit(session, &ccm, key));
  Bytes iv(12, 1), tag(16);
  CK_GCM_PARAMS old = {iv.data(), 12, 96, nullptr, 0, 128};
  CK_MECHANISM with_param = {CKM_AES_GCM, &old, sizeof old};
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, m->C_MessageEncryptInit(session, &with_param, key));
  CK_MECHANISM mm = {CKM_AES_GCM, nullptr, 0};
  ASSERT_CKR(CKR_OK, m->C_MessageEncryptInit(session, &mm, key));
  EXPECT_CKR(CKR_OPERATION_ACTIVE, m->C_MessageEncryptInit(session, &mm, key));
  emu().frame_log().clear();
  const Bytes pt = pattern_message(20);
  Bytes out(20);
  CK_ULONG n = out.size();
  CK_GCM_MESSAGE_PARAMS all_fixed = params(iv, tag, 96, CKG_GENERATE_RANDOM);
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, m->C_EncryptMessage(session, &all_fixed, sizeof all_fixed, nullptr, 0,
                                                              (CK_BYTE_PTR)pt.data(), 20, out.data(), &n));
  n = out.size();
  CK_GCM_MESSAGE_PARAMS odd_bits = params(iv, tag, 12, CKG_GENERATE);
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, m->C_EncryptMessage(session, &odd_bits, sizeof odd_bits, nullptr, 0,
                                                              (CK_BYTE_PTR)pt.data(), 20, out.data(), &n));
  CK_GCM_MESSAGE_PARAMS p = params(iv, tag);
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, m->C_EncryptMessage(session, &old, sizeof old, nullptr, 0,
                                                              (CK_BYTE_PTR)pt.data(), 20, out.data(), &n));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, m->C_EncryptMessage(session, &p, sizeof p, nullptr, 3, (CK_BYTE_PTR)pt.data(), 20,
                                                    out.data(), &n));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED,
             m->C_EncryptMessageNext(session, &p, sizeof p, (CK_BYTE_PTR)pt.data(), 20, out.data(), &n, 0));
  ASSERT_CKR(CKR_OK, m->C_EncryptMessageBegin(session, &p, sizeof p, nullptr, 0));
  EXPECT_CKR(CKR_ARGUMENTS_BAD,
             m->C_EncryptMessageNext(session, &p, sizeof p, (CK_BYTE_PTR)pt.data(), 20, out.data(), &n, 2));
  EXPECT_CKR(CKR_OPERATION_ACTIVE, m->C_EncryptMessageBegin(session, &p, sizeof p, nullptr, 0));
  EXPECT_CKR(CKR_OPERATION_ACTIVE, m->C_EncryptMessage(session, &p, sizeof p, nullptr, 0, (CK_BYTE_PTR)pt.data(),
                                                       20, out.data(), &n));
  EXPECT_EQ(0u, emu().frame_log().snapshot().size());
  // The Final ends an open message too, and a new operation starts clean.
  EXPECT_CKR(CKR_OK, m->C_MessageEncryptFinal(session));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, m->C_MessageEncryptFinal(session));
  ASSERT_CKR(CKR_OK, m->C_MessageEncryptInit(session, &mm, key));
  n = out.size();
  EXPECT_CKR(CKR_OK, m->C_EncryptMessage(session, &p, sizeof p, nullptr, 0, (CK_BYTE_PTR)pt.data(), 20,
                                         out.data(), &n));
}

TEST_F(Message, AChangedTagLeavesNoPlaintext) {
  ready();
  const gcm_vector *v = nullptr;
  for (const gcm_vector &r : kGcmEncrypt) {
    if (strlen(r.iv) == 24 && strlen(r.pt) >= 64 && strlen(r.tag) == 32) {
      v = &r;
      break;
    }
  }
  ASSERT_NE(nullptr, v);
  const CK_OBJECT_HANDLE key = secret(CKK_AES, hex(v->key));
  CK_MECHANISM mm = {CKM_AES_GCM, nullptr, 0};
  ASSERT_CKR(CKR_OK, m->C_MessageDecryptInit(session, &mm, key));
  Bytes iv = hex(v->iv), tag = hex(v->tag);
  tag[5] ^= 0x01;
  CK_GCM_MESSAGE_PARAMS p = params(iv, tag);
  const Bytes ct = hex(v->ct), aad = hex(v->aad);
  Bytes out(ct.size(), 0xEE);
  CK_ULONG n = out.size();
  EXPECT_CKR(CKR_ENCRYPTED_DATA_INVALID, m->C_DecryptMessage(session, &p, sizeof p, (CK_BYTE_PTR)aad.data(),
                                                             aad.size(), (CK_BYTE_PTR)ct.data(), ct.size(),
                                                             out.data(), &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(Bytes(ct.size(), 0), out) << "nothing of the plaintext is left";
  // The same through Begin/Next: the last part's plaintext is wiped.
  ASSERT_CKR(CKR_OK, m->C_DecryptMessageBegin(session, &p, sizeof p, (CK_BYTE_PTR)aad.data(), aad.size()));
  out.assign(ct.size(), 0xEE);
  n = out.size();
  EXPECT_CKR(CKR_ENCRYPTED_DATA_INVALID, m->C_DecryptMessageNext(session, &p, sizeof p, (CK_BYTE_PTR)ct.data(),
                                                                 ct.size(), out.data(), &n, CKF_END_OF_MESSAGE));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(Bytes(ct.size(), 0), out);
  // The right tag still opens the message afterwards.
  tag[5] ^= 0x01;
  n = out.size();
  EXPECT_CKR(CKR_OK, m->C_DecryptMessage(session, &p, sizeof p, (CK_BYTE_PTR)aad.data(), aad.size(),
                                         (CK_BYTE_PTR)ct.data(), ct.size(), out.data(), &n));
  EXPECT_EQ(hex(v->pt), out);
}

// The message operation binds its key once at the init; every message and
// every part checks that the handle still names that key: a destroyed key
// ends the operation, and so does a new key that takes the freed handle
// (neither the old key's hash key nor the new key is used). A new init
// takes the new key.
TEST_F(Message, DestroyedKeyEndsTheOperationAndANewKeyInItsHandleNeedsANewInit) {
  ready();
  std::vector<const gcm_vector *> rows;
  for (const gcm_vector &r : kGcmEncrypt) {
    if (strlen(r.key) == 64 && strlen(r.iv) == 24 && strlen(r.pt) >= 32 && strlen(r.tag) == 32) rows.push_back(&r);
    if (rows.size() == 2) break;
  }
  ASSERT_EQ(2u, rows.size());
  CK_MECHANISM mm = {CKM_AES_GCM, nullptr, 0};
  const gcm_vector &a = *rows[0], &b = *rows[1];
  CK_OBJECT_HANDLE key = secret(CKK_AES, hex(a.key));
  for (bool encrypt : {true, false}) {
    SCOPED_TRACE(encrypt ? "encryption" : "decryption");
    Bytes iv = hex(a.iv), tag = encrypt ? Bytes(16) : hex(a.tag);
    CK_GCM_MESSAGE_PARAMS p = params(iv, tag);
    auto in_of = [&](const gcm_vector &r) { return hex(encrypt ? r.pt : r.ct); };
    auto out_of = [&](const gcm_vector &r) { return hex(encrypt ? r.ct : r.pt); };
    auto init = encrypt ? m->C_MessageEncryptInit : m->C_MessageDecryptInit;
    auto final = encrypt ? m->C_MessageEncryptFinal : m->C_MessageDecryptFinal;
    ASSERT_CKR(CKR_OK, init(session, &mm, key));
    CK_RV rv;
    EXPECT_EQ(out_of(a), one_shot(encrypt, &p, hex(a.aad), in_of(a), &rv));
    EXPECT_CKR(CKR_OK, rv);
    if (encrypt) {
      EXPECT_EQ(hex(a.tag), tag);
    }
    // A message begun before the key goes ends at its next part, and the
    // operation with it.
    ASSERT_CKR(CKR_OK, (encrypt ? m->C_EncryptMessageBegin : m->C_DecryptMessageBegin)(
                           session, &p, sizeof p, (CK_BYTE_PTR)hex(a.aad).data(), hex(a.aad).size()));
    ASSERT_CKR(CKR_OK, m->C_DestroyObject(session, key));
    const Bytes in = in_of(a);
    Bytes out(in.size(), 0xEE);
    CK_ULONG n = out.size();
    EXPECT_CKR(CKR_KEY_HANDLE_INVALID, (encrypt ? m->C_EncryptMessageNext : m->C_DecryptMessageNext)(
                                           session, &p, sizeof p, (CK_BYTE_PTR)in.data(), in.size(), out.data(),
                                           &n, CKF_END_OF_MESSAGE));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(Bytes(in.size(), 0xEE), out) << "nothing written";
    one_shot(encrypt, &p, hex(a.aad), in, &rv);
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, rv);
    // Another key in the same handle after the init is refused as well.
    key = secret(CKK_AES, hex(a.key));
    ASSERT_CKR(CKR_OK, init(session, &mm, key));
    ASSERT_CKR(CKR_OK, m->C_DestroyObject(session, key));
    ASSERT_EQ(key, secret(CKK_AES, hex(b.key))) << "the freed handle is taken again";
    iv = hex(b.iv);
    tag = encrypt ? Bytes(16) : hex(b.tag);
    p = params(iv, tag);
    EXPECT_TRUE(one_shot(encrypt, &p, hex(b.aad), in_of(b), &rv).empty());
    EXPECT_CKR(CKR_KEY_HANDLE_INVALID, rv);
    EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, final(session));
    // A new init takes it: its own CAVP row.
    ASSERT_CKR(CKR_OK, init(session, &mm, key));
    EXPECT_EQ(out_of(b), one_shot(encrypt, &p, hex(b.aad), in_of(b), &rv));
    EXPECT_CKR(CKR_OK, rv);
    if (encrypt) {
      EXPECT_EQ(hex(b.tag), tag);
    }
    EXPECT_CKR(CKR_OK, final(session));
    ASSERT_CKR(CKR_OK, m->C_DestroyObject(session, key));
    key = secret(CKK_AES, hex(a.key));
  }
}

class MessageSign : public Message {
 protected:
  tolvex::test::ossl::Pkey ec = tolvex::test::ossl::ec_generate(4);
  CK_OBJECT_HANDLE sk = 0, pk = 0;
  void ready_ec() {
    open_with_keys([&] { stage(1, 4, tolvex::test::ossl::ec_private_le(ec, 32), {0x31}); });
    m = mod->v3_0;
    ASSERT_NE(nullptr, m);
    sk = priv({0x31});
    pk = pub({0x31});
    emu().frame_log().clear();
  }
  bool openssl_verifies_with(const EVP_MD *md, const Bytes &sig) {
    return tolvex::test::ossl::ecdsa_verify(4, tolvex::test::ossl::ec_public_xy(ec),
                                            md_digest(md, pattern_message(321)), sig);
  }
  bool openssl_verifies(const Bytes &msg, const Bytes &sig) {
    return tolvex::test::ossl::ecdsa_verify(4, tolvex::test::ossl::ec_public_xy(ec),
                                            tolvex::test::ossl::sha256(msg), sig);
  }
};

TEST_F(MessageSign, EcdsaMessagesVerifyInOpenSslOneDeviceCommandEach) {
  ready_ec();
  CK_MECHANISM mech = {CKM_ECDSA_SHA256, nullptr, 0};
  ASSERT_CKR(CKR_OK, m->C_MessageSignInit(session, &mech, sk));
  EXPECT_CKR(CKR_OPERATION_ACTIVE, m->C_MessageSignInit(session, &mech, sk));
  std::vector<Bytes> msgs = {pattern_message(10), pattern_message(300)}, sigs;
  for (const Bytes &msg : msgs) {
    CK_ULONG n = 0;
    ASSERT_CKR(CKR_OK, m->C_SignMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(), nullptr, &n));
    EXPECT_EQ(64u, n);
    Bytes sig(n);
    ASSERT_CKR(CKR_OK, m->C_SignMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(), sig.data(), &n));
    EXPECT_TRUE(openssl_verifies(msg, sig));
    sigs.push_back(sig);
  }
  EXPECT_EQ(2u, requests(tolvex::emu::cmd::PRIVATE_OP));
  EXPECT_CKR(CKR_OK, m->C_MessageSignFinal(session));
  ASSERT_CKR(CKR_OK, m->C_MessageVerifyInit(session, &mech, pk));
  for (size_t i = 0; i < msgs.size(); i++) {
    EXPECT_CKR(CKR_OK, m->C_VerifyMessage(session, nullptr, 0, msgs[i].data(), msgs[i].size(), sigs[i].data(),
                                          sigs[i].size()));
    Bytes bad = sigs[i];
    bad[3] ^= 1;
    EXPECT_CKR(CKR_SIGNATURE_INVALID, m->C_VerifyMessage(session, nullptr, 0, msgs[i].data(), msgs[i].size(),
                                                         bad.data(), bad.size()));
  }
  // Begin/Next verification with the signature on the last part.
  ASSERT_CKR(CKR_OK, m->C_VerifyMessageBegin(session, nullptr, 0));
  EXPECT_CKR(CKR_OK, m->C_VerifyMessageNext(session, nullptr, 0, msgs[1].data(), 100, nullptr, 0));
  EXPECT_CKR(CKR_OK, m->C_VerifyMessageNext(session, nullptr, 0, msgs[1].data() + 100, 200, sigs[1].data(),
                                            sigs[1].size()));
  EXPECT_CKR(CKR_OK, m->C_MessageVerifyFinal(session));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, m->C_MessageVerifyFinal(session));
}

// Each hashed RSA and ECDSA mechanism once through the message functions:
// PKCS#1 v1.5 byte-equal to OpenSSL, PSS (its parameter stored by the init)
// and ECDSA verified by OpenSSL, and every signature taken by
// C_VerifyMessage.
TEST_F(MessageSign, HashedRsaAndEcdsaMechanismsOneMessageEach) {
  const RsaKey rsa = rsa_key(2048);
  open_with_keys([&] {
    stage(1, 4, tolvex::test::ossl::ec_private_le(ec, 32), {0x31});
    stage_rsa(rsa, {0x32});
  });
  m = mod->v3_0;
  const CK_OBJECT_HANDLE ek = priv({0x31}), epk = pub({0x31}), rk = priv({0x32}), rpk = pub({0x32});
  const struct {
    CK_MECHANISM_TYPE hash, pkcs1, pss, ecdsa;
    CK_RSA_PKCS_MGF_TYPE mgf;
  } rows[] = {
      {CKM_SHA_1, CKM_SHA1_RSA_PKCS, CKM_SHA1_RSA_PKCS_PSS, CKM_ECDSA_SHA1, CKG_MGF1_SHA1},
      {CKM_SHA224, CKM_SHA224_RSA_PKCS, CKM_SHA224_RSA_PKCS_PSS, CKM_ECDSA_SHA224, CKG_MGF1_SHA224},
      {CKM_SHA256, CKM_SHA256_RSA_PKCS, CKM_SHA256_RSA_PKCS_PSS, CKM_ECDSA_SHA256, CKG_MGF1_SHA256},
      {CKM_SHA384, CKM_SHA384_RSA_PKCS, CKM_SHA384_RSA_PKCS_PSS, CKM_ECDSA_SHA384, CKG_MGF1_SHA384},
      {CKM_SHA512, CKM_SHA512_RSA_PKCS, CKM_SHA512_RSA_PKCS_PSS, CKM_ECDSA_SHA512, CKG_MGF1_SHA512},
      {CKM_SHA3_224, CKM_SHA3_224_RSA_PKCS, CKM_SHA3_224_RSA_PKCS_PSS, CKM_ECDSA_SHA3_224, CKG_MGF1_SHA3_224},
      {CKM_SHA3_256, CKM_SHA3_256_RSA_PKCS, CKM_SHA3_256_RSA_PKCS_PSS, CKM_ECDSA_SHA3_256, CKG_MGF1_SHA3_256},
      {CKM_SHA3_384, CKM_SHA3_384_RSA_PKCS, CKM_SHA3_384_RSA_PKCS_PSS, CKM_ECDSA_SHA3_384, CKG_MGF1_SHA3_384},
      {CKM_SHA3_512, CKM_SHA3_512_RSA_PKCS, CKM_SHA3_512_RSA_PKCS_PSS, CKM_ECDSA_SHA3_512, CKG_MGF1_SHA3_512},
  };
  const Bytes msg = pattern_message(321);
  auto one = [&](CK_MECHANISM mech, CK_OBJECT_HANDLE sk, CK_OBJECT_HANDLE pk) {
    Bytes sig(512);
    CK_ULONG n = sig.size();
    EXPECT_CKR(CKR_OK, m->C_MessageSignInit(session, &mech, sk));
    EXPECT_CKR(CKR_OK, m->C_SignMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(), sig.data(), &n));
    EXPECT_CKR(CKR_OK, m->C_MessageSignFinal(session));
    sig.resize(n);
    EXPECT_CKR(CKR_OK, m->C_MessageVerifyInit(session, &mech, pk));
    EXPECT_CKR(CKR_OK, m->C_VerifyMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(), sig.data(),
                                          sig.size()));
    EXPECT_CKR(CKR_OK, m->C_MessageVerifyFinal(session));
    return sig;
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << "hash 0x" << r.hash);
    const EVP_MD *md = md_of(r.hash);
    const Bytes d = md_digest(md, msg);
    EXPECT_EQ(ossl_sign(rsa, RSA_PKCS1_PADDING, md, d), one({r.pkcs1, nullptr, 0}, rk, rpk));
    CK_RSA_PKCS_PSS_PARAMS pss = {r.hash, r.mgf, (CK_ULONG)d.size()};
    EXPECT_TRUE(ossl_verify_pss(rsa, md, d, one({r.pss, &pss, sizeof pss}, rk, rpk), (int)d.size()));
    EXPECT_TRUE(openssl_verifies_with(md, one({r.ecdsa, nullptr, 0}, ek, epk)));
  }
}

TEST_F(MessageSign, LastPartLengthQueryAndShortBufferKeepTheMessage) {
  ready_ec();
  CK_MECHANISM mech = {CKM_ECDSA_SHA256, nullptr, 0};
  ASSERT_CKR(CKR_OK, m->C_MessageSignInit(session, &mech, sk));
  const Bytes msg = pattern_message(200);
  ASSERT_CKR(CKR_OK, m->C_SignMessageBegin(session, nullptr, 0));
  EXPECT_CKR(CKR_OPERATION_ACTIVE, m->C_SignMessageBegin(session, nullptr, 0));
  EXPECT_CKR(CKR_OPERATION_ACTIVE,
             m->C_SignMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), 10, nullptr, nullptr));
  EXPECT_CKR(CKR_OK, m->C_SignMessageNext(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), 120, nullptr, nullptr));
  // The last part, asked three times: length, short buffer, right buffer.
  CK_ULONG n = 0;
  EXPECT_CKR(CKR_OK, m->C_SignMessageNext(session, nullptr, 0, (CK_BYTE_PTR)msg.data() + 120, 80, nullptr, &n));
  EXPECT_EQ(64u, n);
  Bytes sig(64);
  n = 10;
  EXPECT_CKR(CKR_BUFFER_TOO_SMALL,
             m->C_SignMessageNext(session, nullptr, 0, (CK_BYTE_PTR)msg.data() + 120, 80, sig.data(), &n));
  EXPECT_EQ(64u, n);
  EXPECT_EQ(0u, requests(tolvex::emu::cmd::PRIVATE_OP));
  EXPECT_CKR(CKR_OK, m->C_SignMessageNext(session, nullptr, 0, (CK_BYTE_PTR)msg.data() + 120, 80, sig.data(), &n));
  EXPECT_TRUE(openssl_verifies(msg, sig)) << "every part hashed once";
  EXPECT_EQ(1u, requests(tolvex::emu::cmd::PRIVATE_OP));
  // The message is done; the operation takes the next one.
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED,
             m->C_SignMessageNext(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), 1, nullptr, nullptr));
  n = sig.size();
  EXPECT_CKR(CKR_OK, m->C_SignMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(), sig.data(), &n));
  EXPECT_TRUE(openssl_verifies(msg, sig));
}

// DSTU 4145 messages with a token key, byte-equal to Bouncy Castle's
// signatures for the nonce of each row (the emulator takes it): Kupyna
// mechanisms whole and in parts, the raw mechanism over Bouncy Castle's
// digest, and C_VerifyMessage takes Bouncy Castle's signatures.
struct DstuMessageRow {
  uint16_t curve;
  const char *d, *e;
  size_t digest_bits, length;
  const char *digest, *sig;
};
const DstuMessageRow kDstuMessages[] = {
#include "ops/vectors/dstu_message_vectors.inc"
};

TEST_F(MessageSign, Dstu4145MessagesEqualBouncyCastle) {
  const DstuMessageRow &first = kDstuMessages[0];
  const size_t olen = (size_t)ec_order_bytes(ec_curve_by_code(first.curve));
  open_with_keys([&] { stage(3, first.curve, le_of(first.d, olen), {0x45}); });
  m = mod->v3_0;
  ASSERT_NE(nullptr, m);
  const CK_OBJECT_HANDLE sk = priv({0x45}), pk = pub({0x45});
  auto kupyna = [](size_t bits) {
    return bits == 256 ? CKM_VENDOR_DSTU4145_KUPYNA_256
                       : bits == 384 ? CKM_VENDOR_DSTU4145_KUPYNA_384 : CKM_VENDOR_DSTU4145_KUPYNA_512;
  };
  for (const DstuMessageRow &r : kDstuMessages) {
    SCOPED_TRACE(testing::Message() << "Kupyna-" << r.digest_bits << ", " << r.length << " bytes");
    ASSERT_EQ(r.d, std::string(first.d)) << "one key for every row";
    const Bytes msg = pattern_message(r.length), digest = hex(r.digest), want = hex(r.sig);
    emu().set_dstu_nonce(le_of(r.e, olen));
    emu().frame_log().clear();
    CK_MECHANISM hashed = {kupyna(r.digest_bits), nullptr, 0}, raw = {CKM_VENDOR_DSTU4145, nullptr, 0};
    // Whole, then in parts with the last part's length asked first.
    ASSERT_CKR(CKR_OK, m->C_MessageSignInit(session, &hashed, sk));
    Bytes sig(want.size());
    CK_ULONG n = sig.size();
    EXPECT_CKR(CKR_OK, m->C_SignMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(), sig.data(), &n));
    EXPECT_EQ(want, Bytes(sig.begin(), sig.begin() + n));
    const size_t cut = msg.size() / 2;
    ASSERT_CKR(CKR_OK, m->C_SignMessageBegin(session, nullptr, 0));
    EXPECT_CKR(CKR_OK, m->C_SignMessageNext(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), cut, nullptr, nullptr));
    n = 0;
    EXPECT_CKR(CKR_OK, m->C_SignMessageNext(session, nullptr, 0, (CK_BYTE_PTR)msg.data() + cut, msg.size() - cut,
                                            nullptr, &n));
    EXPECT_EQ(want.size(), n);
    sig.assign(n, 0);
    EXPECT_CKR(CKR_OK, m->C_SignMessageNext(session, nullptr, 0, (CK_BYTE_PTR)msg.data() + cut, msg.size() - cut,
                                            sig.data(), &n));
    EXPECT_EQ(want, sig);
    EXPECT_CKR(CKR_OK, m->C_MessageSignFinal(session));
    // The raw mechanism signs Bouncy Castle's digest to the same value.
    ASSERT_CKR(CKR_OK, m->C_MessageSignInit(session, &raw, sk));
    n = sig.size();
    EXPECT_CKR(CKR_OK, m->C_SignMessage(session, nullptr, 0, (CK_BYTE_PTR)digest.data(), digest.size(), sig.data(),
                                        &n));
    EXPECT_EQ(want, sig);
    EXPECT_CKR(CKR_OK, m->C_MessageSignFinal(session));
    EXPECT_EQ(3u, requests(tolvex::emu::cmd::PRIVATE_OP)) << "one device signature per message";
    emu().set_dstu_nonce(std::nullopt);
    // Bouncy Castle's signature verifies, whole and in parts; a changed one
    // does not.
    ASSERT_CKR(CKR_OK, m->C_MessageVerifyInit(session, &hashed, pk));
    EXPECT_CKR(CKR_OK, m->C_VerifyMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(),
                                          (CK_BYTE_PTR)want.data(), want.size()));
    Bytes bad = want;
    bad[want.size() - 1] ^= 0x01;
    EXPECT_CKR(CKR_SIGNATURE_INVALID, m->C_VerifyMessage(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), msg.size(),
                                                         bad.data(), bad.size()));
    ASSERT_CKR(CKR_OK, m->C_VerifyMessageBegin(session, nullptr, 0));
    EXPECT_CKR(CKR_OK, m->C_VerifyMessageNext(session, nullptr, 0, (CK_BYTE_PTR)msg.data(), cut, nullptr, 0));
    EXPECT_CKR(CKR_OK, m->C_VerifyMessageNext(session, nullptr, 0, (CK_BYTE_PTR)msg.data() + cut, msg.size() - cut,
                                              (CK_BYTE_PTR)want.data(), want.size()));
    EXPECT_CKR(CKR_OK, m->C_MessageVerifyFinal(session));
  }
}

TEST_F(MessageSign, RefusedMechanismsAndParameters) {
  ready_ec();
  CK_MECHANISM gmac = {CKM_VENDOR_KALYNA_GMAC, nullptr, 0};
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, m->C_MessageSignInit(session, &gmac, sk));
  uint8_t big[65] = {};
  CK_MECHANISM long_param = {CKM_ECDSA_SHA256, big, sizeof big};
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, m->C_MessageSignInit(session, &long_param, sk));
  CK_MECHANISM null_param = {CKM_ECDSA_SHA256, nullptr, 4};
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, m->C_MessageSignInit(session, &null_param, sk));
  CK_MECHANISM mech = {CKM_ECDSA_SHA256, nullptr, 0};
  EXPECT_CKR(CKR_KEY_HANDLE_INVALID, m->C_MessageSignInit(session, &mech, 0x7777));
  ASSERT_CKR(CKR_OK, m->C_MessageSignInit(session, &mech, sk));
  uint8_t p = 0;
  CK_ULONG n = 64;
  Bytes sig(64);
  EXPECT_CKR(CKR_MECHANISM_PARAM_INVALID, m->C_SignMessage(session, &p, 1, &p, 1, sig.data(), &n));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, m->C_VerifyMessage(session, nullptr, 0, &p, 1, sig.data(), 64));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, m->C_MessageEncryptFinal(session));
  EXPECT_CKR(CKR_OK, m->C_MessageSignFinal(session));
}

}  // namespace
