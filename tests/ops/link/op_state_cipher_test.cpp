// Saved state of symmetric encryptions and decryptions through the module:
// AES in six modes and Kalyna in five, each saved part-way, restored into
// another session and finished there, against `openssl enc` and Bouncy
// Castle; the key rules; and a tamper table of cipher parts that the
// saving operation could not have had.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "crypto/sym/vectors/gost_vectors.h"
#include "crypto/sym/vectors/kalyna_bc_vectors.h"
#include "emulator/emu_test_util.h"
#include "emulator/ossl_checks.h"
#include "ops/link/op_host_fixture.h"
#include "tolvex/pkcs11_vendor.h"

namespace {
using tolvex::emu::test::hex;
using tolvex::emu::test::to_hex;

struct AesRow {
  CK_MECHANISM_TYPE mechanism;
  const char *key, *iv, *pt, *ct;
};
#include "ops/vectors/op_state_vectors.inc"
const AesRow kAesRows[] = {OP_STATE_AES_ROWS};

struct GostStreamRow {
  const char *mode, *key, *iv, *pt, *ct;
};
#include "ops/vectors/engine_bc_vectors.inc"
const GostStreamRow kGostStream[] = {BC_GOST_STREAM_ROWS};

constexpr size_t kSize = 1080;
// Offsets of the cipher part in the 64-bit layout.
constexpr size_t kMech = 24, kIv = 766, kBuf = 830, kZero = 894, kBuffered = 896, kBlockSize = 900,
                 kUnit = 904, kReady = 908, kReg = 912, kKs = 976, kStreamBlock = 1040, kSegment = 1048,
                 kPos = 1056, kKsValid = 1064, kIvEncrypted = 1068, kVariant = 1072, kLocked = 1076;

// A mechanism with its parameter kept alive beside it.
struct Mech {
  CK_MECHANISM m = {0, nullptr, 0};
  Bytes iv;
  CK_AES_CTR_PARAMS ctr = {};
  Mech(CK_MECHANISM_TYPE type, const Bytes &iv_bytes) : iv(iv_bytes) {
    m.mechanism = type;
    if (type == CKM_AES_CTR) {
      ctr.ulCounterBits = 128;
      memcpy(ctr.cb, iv.data(), 16);
      m.pParameter = &ctr;
      m.ulParameterLen = sizeof ctr;
    } else if (!iv.empty()) {
      m.pParameter = iv.data();
      m.ulParameterLen = iv.size();
    }
  }
};

class OpStateCipher : public OpHostFixture {
 protected:
  CK_SESSION_HANDLE second = 0;

  void ready() {
    open();
    if (HasFatalFailure()) return;
    login();
    ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &second));
  }
  // Session objects belong to the session that made them: a key that
  // two sessions share lives on the token.
  CK_OBJECT_HANDLE secret(CK_KEY_TYPE type, const Bytes &value, CK_BBOOL token = CK_TRUE) {
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type},
                        {CKA_TOKEN, &token, 1},        {CKA_PRIVATE, &yes, 1},
                        {CKA_ENCRYPT, &yes, 1},        {CKA_DECRYPT, &yes, 1},
                        {CKA_VALUE, (void *)value.data(), value.size()}};
    CK_OBJECT_HANDLE h = 0;
    EXPECT_CKR(CKR_OK, f->C_CreateObject(session, t, 7, &h));
    return h;
  }
  CK_RV init(CK_SESSION_HANDLE h, bool enc, Mech &mech, CK_OBJECT_HANDLE key) {
    return enc ? f->C_EncryptInit(h, &mech.m, key) : f->C_DecryptInit(h, &mech.m, key);
  }
  // One update over data[from, to); its output is appended to out.
  void update(CK_SESSION_HANDLE h, bool enc, const Bytes &data, size_t from, size_t to, Bytes &out) {
    Bytes o(to - from + 64);
    CK_ULONG n = o.size();
    CK_BYTE_PTR in = (CK_BYTE_PTR)data.data() + from;
    EXPECT_CKR(CKR_OK, enc ? f->C_EncryptUpdate(h, in, to - from, o.data(), &n)
                           : f->C_DecryptUpdate(h, in, to - from, o.data(), &n));
    out.insert(out.end(), o.begin(), o.begin() + n);
  }
  void finish(CK_SESSION_HANDLE h, bool enc, Bytes &out) {
    Bytes o(64);
    CK_ULONG n = o.size();
    EXPECT_CKR(CKR_OK, enc ? f->C_EncryptFinal(h, o.data(), &n) : f->C_DecryptFinal(h, o.data(), &n));
    out.insert(out.end(), o.begin(), o.begin() + n);
  }
  Bytes save(CK_SESSION_HANDLE h) {
    Bytes r(kSize);
    CK_ULONG n = r.size();
    EXPECT_CKR(CKR_OK, f->C_GetOperationState(h, r.data(), &n));
    EXPECT_EQ(kSize, n);
    return r;
  }
  CK_RV m_cancel(CK_SESSION_HANDLE h) { return mod->v3_0->C_SessionCancel(h, CKF_ENCRYPT); }
  CK_RV restore(CK_SESSION_HANDLE h, Bytes r, CK_OBJECT_HANDLE enc, CK_OBJECT_HANDLE auth = 0) {
    return f->C_SetOperationState(h, r.data(), r.size(), enc, auth);
  }
  // Runs the message through `session` up to cut, saves, finishes it in
  // `second` from the record and in `session` itself; both must give want.
  // Returns the record.
  Bytes cut_and_finish(bool enc, Mech &mech, CK_OBJECT_HANDLE key, const Bytes &in, size_t cut,
                       const Bytes &want) {
    Bytes head;
    EXPECT_CKR(CKR_OK, init(session, enc, mech, key));
    update(session, enc, in, 0, cut, head);
    const Bytes r = save(session);
    EXPECT_CKR(CKR_OK, restore(second, r, key));
    Bytes there = head, here = head;
    update(second, enc, in, cut, in.size(), there);
    finish(second, enc, there);
    EXPECT_EQ(to_hex(want), to_hex(there)) << "continued in the second session";
    update(session, enc, in, cut, in.size(), here);
    finish(session, enc, here);
    EXPECT_EQ(to_hex(want), to_hex(here)) << "saving changed the first session";
    return r;
  }
};

uint64_t get_le(const Bytes &r, size_t off, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; i++) v |= (uint64_t)r[off + i] << (8 * i);
  return v;
}
void put_le(Bytes &r, size_t off, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; i++) r[off + i] = (uint8_t)(v >> (8 * i));
}

// Units of the block modes and Kalyna CFB; 1 for the byte-streaming modes.
bool buffers_blocks(CK_MECHANISM_TYPE m) {
  return m == CKM_AES_ECB || m == CKM_AES_CBC || m == CKM_VENDOR_KALYNA_ECB || m == CKM_VENDOR_KALYNA_CBC ||
         m == CKM_VENDOR_KALYNA_CFB;
}

TEST_F(OpStateCipher, AesSavedPartWayContinuesAsOpenSslEnc) {
  ready();
  ASSERT_EQ(8u, sizeof kAesRows / sizeof kAesRows[0]);
  for (const AesRow &row : kAesRows) {
    const Bytes key = hex(row.key), pt = hex(row.pt), ct = hex(row.ct);
    const CK_OBJECT_HANDLE k = secret(CKK_AES, key);
    // 21: five bytes past a block; 3: inside the first one.
    for (size_t cut : {21, 3}) {
      for (bool enc : {true, false}) {
        SCOPED_TRACE(testing::Message() << std::hex << "mechanism 0x" << row.mechanism << std::dec << " key "
                                        << key.size() << " cut " << cut << (enc ? " encrypt" : " decrypt"));
        Mech mech(row.mechanism, hex(row.iv));
        const Bytes r = cut_and_finish(enc, mech, k, enc ? pt : ct, cut, enc ? ct : pt);
        const uint64_t held = buffers_blocks(row.mechanism) ? cut % 16 : 0;
        EXPECT_EQ(held, get_le(r, kBuffered, 4));
        EXPECT_EQ(16u, get_le(r, kBlockSize, 4));
        EXPECT_EQ(row.mechanism, get_le(r, kMech, 8));
        EXPECT_EQ(enc ? 4u : 5u, get_le(r, 16, 4)) << "op kind";
        if (row.mechanism == CKM_AES_CBC && cut == 21) {
          // The chaining value is the first ciphertext block either way; the
          // five held input bytes follow, and nothing past them.
          const Bytes &in = enc ? pt : ct;
          EXPECT_EQ(Bytes(ct.begin(), ct.begin() + 16), Bytes(r.begin() + kIv, r.begin() + kIv + 16));
          EXPECT_EQ(Bytes(48, 0), Bytes(r.begin() + kIv + 16, r.begin() + kBuf));
          EXPECT_EQ(Bytes(in.begin() + 16, in.begin() + 21), Bytes(r.begin() + kBuf, r.begin() + kBuf + 5));
          EXPECT_EQ(Bytes(64 - 5 + 2, 0), Bytes(r.begin() + kBuf + 5, r.begin() + kBuffered));
          EXPECT_EQ(Bytes(kSize - kReg, 0), Bytes(r.begin() + kReg, r.end())) << "CBC keeps no mode context";
        }
      }
    }
  }
}

TEST_F(OpStateCipher, KalynaSavedPartWayContinuesAsBouncyCastle) {
  ready();
  std::set<std::string> modes;
  for (const kalyna_mode_vector &v : kKalynaModes) {
    const std::string mode = v.mode;
    CK_MECHANISM_TYPE mt = 0;
    if (mode == "ecb") mt = CKM_VENDOR_KALYNA_ECB;
    if (mode == "cbc") mt = CKM_VENDOR_KALYNA_CBC;
    if (mode == "cfb") mt = CKM_VENDOR_KALYNA_CFB;
    if (mode == "ofb") mt = CKM_VENDOR_KALYNA_OFB;
    if (mode == "ctr") mt = CKM_VENDOR_KALYNA_CTR;
    if (mt == 0) continue;
    modes.insert(mode);
    const CK_KEY_TYPE type = v.block == 16 ? CKK_VENDOR_KALYNA_128
                             : v.block == 32 ? CKK_VENDOR_KALYNA_256
                                             : CKK_VENDOR_KALYNA_512;
    const Bytes key = hex(v.key), pt = hex(v.pt), ct = hex(v.ct);
    const CK_OBJECT_HANDLE k = secret(type, key);
    const size_t cut = v.block + 5;
    ASSERT_LT(cut, pt.size());
    for (bool enc : {true, false}) {
      SCOPED_TRACE(testing::Message() << mode << " block " << v.block << " key " << key.size()
                                      << (enc ? " encrypt" : " decrypt"));
      Mech mech(mt, hex(v.iv));
      const Bytes r = cut_and_finish(enc, mech, k, enc ? pt : ct, cut, enc ? ct : pt);
      EXPECT_EQ(buffers_blocks(mt) ? 5u : 0u, get_le(r, kBuffered, 4));
      EXPECT_EQ(v.block, get_le(r, kBlockSize, 4));
    }
  }
  EXPECT_EQ(5u, modes.size());
}

TEST_F(OpStateCipher, GostSavedPartWayContinuesAsBouncyCastle) {
  ready();
  struct Case {
    CK_MECHANISM_TYPE mech;
    Bytes key, iv, pt, ct;
  };
  std::vector<Case> cases;
  for (const gost_ecb_vector &v : kGostEcb) {
    if (v.sbox == 0 && hex(v.pt).size() >= 32) cases.push_back({CKM_VENDOR_GOST28147_ECB, hex(v.key), {}, hex(v.pt), hex(v.ct)});
  }
  for (const GostStreamRow &v : kGostStream) {
    const CK_MECHANISM_TYPE m = std::string(v.mode) == "cfb" ? CKM_VENDOR_GOST28147_CFB : CKM_VENDOR_GOST28147_CTR;
    if (hex(v.pt).size() >= 32) cases.push_back({m, hex(v.key), hex(v.iv), hex(v.pt), hex(v.ct)});
  }
  std::set<CK_MECHANISM_TYPE> seen;
  for (const Case &c : cases) {
    seen.insert(c.mech);
    const CK_OBJECT_HANDLE k = secret(CKK_VENDOR_GOST28147, c.key);
    for (bool enc : {true, false}) {
      SCOPED_TRACE(testing::Message() << std::hex << "mechanism 0x" << c.mech << std::dec << " length " << c.pt.size()
                                      << (enc ? " encrypt" : " decrypt"));
      Mech mech(c.mech, c.iv);
      // 13: five bytes into the second 8-byte block.
      const Bytes r = cut_and_finish(enc, mech, k, enc ? c.pt : c.ct, 13, enc ? c.ct : c.pt);
      EXPECT_EQ(c.mech == CKM_VENDOR_GOST28147_ECB ? 5u : 0u, get_le(r, kBuffered, 4));
      EXPECT_EQ(8u, get_le(r, kBlockSize, 4));
    }
  }
  EXPECT_EQ(3u, seen.size());
}

TEST_F(OpStateCipher, KeyRules) {
  ready();
  const AesRow &row = kAesRows[0];
  ASSERT_EQ(CKM_AES_CBC, row.mechanism);
  const CK_OBJECT_HANDLE k = secret(CKK_AES, hex(row.key)), other = secret(CKK_AES, hex(row.key));
  Mech mech(row.mechanism, hex(row.iv));
  const Bytes pt = hex(row.pt);
  ASSERT_CKR(CKR_OK, f->C_EncryptInit(session, &mech.m, k));
  Bytes out;
  update(session, true, pt, 0, 21, out);
  const Bytes r = save(session);
  EXPECT_CKR(CKR_KEY_CHANGED, restore(second, r, other)) << "the same value in another object";
  EXPECT_CKR(CKR_KEY_NOT_NEEDED, restore(second, r, 0, k));
  EXPECT_CKR(CKR_KEY_NOT_NEEDED, restore(second, r, k, k));
  EXPECT_CKR(CKR_KEY_NEEDED, restore(second, r, 0));
  EXPECT_CKR(CKR_KEY_HANDLE_INVALID, restore(second, r, 0x7777));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_EncryptFinal(second, nullptr, nullptr))
      << "no refusal left an operation behind";
}

// A host-held key: the restore binds its software schedule, in the one
// session that can see it.
TEST_F(OpStateCipher, SessionKeyRestoresInItsOwnSession) {
  ready();
  const AesRow &row = kAesRows[0];
  ASSERT_EQ(CKM_AES_CBC, row.mechanism);
  const CK_OBJECT_HANDLE k = secret(CKK_AES, hex(row.key), CK_FALSE);
  const Bytes pt = hex(row.pt), ct = hex(row.ct);
  Mech mech(row.mechanism, hex(row.iv));
  ASSERT_CKR(CKR_OK, f->C_EncryptInit(session, &mech.m, k));
  Bytes head;
  update(session, true, pt, 0, 21, head);
  const Bytes r = save(session);
  EXPECT_CKR(CKR_KEY_HANDLE_INVALID, restore(second, r, k)) << "another session's object";
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    Bytes out = head;
    update(session, true, pt, 21, pt.size(), out);
    finish(session, true, out);
    EXPECT_EQ(to_hex(ct), to_hex(out));
    ASSERT_CKR(CKR_OK, restore(session, r, k));
  }
}

// One change at a time to records that were taken as saved: each names a
// cipher state the operation could not have had and is refused, while the
// session's own digest goes on. The control rows change bytes that are the
// mode's own business (a chaining value, a counter) and are taken, so the
// offsets above point into the fields they name.
TEST_F(OpStateCipher, TamperedCipherPartsAreRefusedAndTheSessionKeepsItsOperation) {
  ready();
  const Bytes msg = pattern_message(300);
  const Bytes key16 = hex(kAesRows[0].key);
  const CK_OBJECT_HANDLE aes = secret(CKK_AES, key16), kalyna = secret(CKK_VENDOR_KALYNA_128, key16);
  auto record_of = [&](CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE k, const Bytes &iv) {
    Mech mech(type, iv);
    EXPECT_CKR(CKR_OK, f->C_EncryptInit(session, &mech.m, k));
    Bytes out;
    update(session, true, msg, 0, 21, out);
    Bytes r = save(session);
    EXPECT_CKR(CKR_OK, m_cancel(session));
    return std::make_pair(r, k);
  };
  const auto cbc = record_of(CKM_AES_CBC, aes, Bytes(16, 7)), ctr = record_of(CKM_AES_CTR, aes, Bytes(16, 9)),
             ecb = record_of(CKM_AES_ECB, aes, {}), cfb8 = record_of(CKM_AES_CFB8, aes, Bytes(16, 3)),
             kcbc = record_of(CKM_VENDOR_KALYNA_CBC, kalyna, Bytes(16, 5)),
             kcfb = record_of(CKM_VENDOR_KALYNA_CFB, kalyna, Bytes(16, 6)),
             kctr = record_of(CKM_VENDOR_KALYNA_CTR, kalyna, Bytes(16, 8));
  ASSERT_EQ(1u, get_le(ctr.first, kKsValid, 4)) << "the CTR record is saved inside a keystream block";
  struct Edit {
    size_t off, len;
    uint64_t value;
  };
  struct Row {
    const char *what;
    const std::pair<Bytes, CK_OBJECT_HANDLE> *base;
    std::vector<Edit> edits;
    CK_RV want;
  } rows[] = {
      {"control: unchanged", &cbc, {}, CKR_OK},
      {"control: a chaining byte", &cbc, {{kIv + 3, 1, 0x5A}}, CKR_OK},
      {"control: a counter byte", &ctr, {{kReg + 15, 1, 0x00}}, CKR_OK},
      {"control: a held byte", &kcfb, {{kBuf + 4, 1, 0xEE}}, CKR_OK},
      {"block size 32", &cbc, {{kBlockSize, 4, 32}}, CKR_SAVED_STATE_INVALID},
      {"block size 32, unit 32", &cbc, {{kBlockSize, 4, 32}, {kUnit, 4, 32}}, CKR_SAVED_STATE_INVALID},
      {"block size 8", &ecb, {{kBlockSize, 4, 8}, {kUnit, 4, 8}}, CKR_SAVED_STATE_INVALID},
      {"unit 1", &cbc, {{kUnit, 4, 1}}, CKR_SAVED_STATE_INVALID},
      {"unit 200", &cbc, {{kUnit, 4, 200}}, CKR_SAVED_STATE_INVALID},
      {"buffered 16 on a 16-byte block", &cbc, {{kBuffered, 4, 16}}, CKR_SAVED_STATE_INVALID},
      {"buffered 64", &ecb, {{kBuffered, 4, 64}}, CKR_SAVED_STATE_INVALID},
      {"buffered 200", &cbc, {{kBuffered, 4, 200}}, CKR_SAVED_STATE_INVALID},
      {"buffered 1 on a byte stream", &ctr, {{kBuffered, 4, 1}}, CKR_SAVED_STATE_INVALID},
      {"ready 0", &cbc, {{kReady, 4, 0}}, CKR_SAVED_STATE_INVALID},
      {"ready 2", &ctr, {{kReady, 4, 2}}, CKR_SAVED_STATE_INVALID},
      {"a byte past the held ones", &cbc, {{kBuf + 5, 1, 1}}, CKR_SAVED_STATE_INVALID},
      {"an IV byte past the block", &cbc, {{kIv + 16, 1, 1}}, CKR_SAVED_STATE_INVALID},
      {"an IV under ECB", &ecb, {{kIv, 1, 1}}, CKR_SAVED_STATE_INVALID},
      {"an IV beside the CTR counter", &ctr, {{kIv, 1, 1}}, CKR_SAVED_STATE_INVALID},
      {"a mode context under CBC", &cbc, {{kReg, 1, 1}}, CKR_SAVED_STATE_INVALID},
      {"the two zero bytes", &cbc, {{kZero, 1, 1}}, CKR_SAVED_STATE_INVALID},
      {"CBC record as CTR", &cbc, {{kMech, 8, CKM_AES_CTR}}, CKR_SAVED_STATE_INVALID},
      {"CTR record as CBC", &ctr, {{kMech, 8, CKM_AES_CBC}}, CKR_SAVED_STATE_INVALID},
      {"CTR record as OFB", &ctr, {{kMech, 8, CKM_AES_OFB}}, CKR_SAVED_STATE_INVALID},
      {"CFB8 record as CFB128", &cfb8, {{kMech, 8, CKM_AES_CFB128}}, CKR_SAVED_STATE_INVALID},
      {"CBC record as GCM", &cbc, {{kMech, 8, CKM_AES_GCM}}, CKR_SAVED_STATE_INVALID},
      {"CBC record as a MAC", &cbc, {{kMech, 8, CKM_AES_CMAC}}, CKR_SAVED_STATE_INVALID},
      {"AES CBC record as Kalyna CBC", &cbc, {{kMech, 8, CKM_VENDOR_KALYNA_CBC}}, CKR_SAVED_STATE_INVALID},
      {"Kalyna CBC record as AES CBC", &kcbc, {{kMech, 8, CKM_AES_CBC}}, CKR_SAVED_STATE_INVALID},
      {"Kalyna block 32 under a 16-byte key", &kcbc, {{kBlockSize, 4, 32}, {kUnit, 4, 32}}, CKR_SAVED_STATE_INVALID},
      {"position 16", &ctr, {{kPos, 8, 16}}, CKR_SAVED_STATE_INVALID},
      {"position 70", &ctr, {{kPos, 8, 70}}, CKR_SAVED_STATE_INVALID},
      {"CFB8 position 1", &cfb8, {{kKsValid, 4, 1}, {kPos, 8, 1}}, CKR_SAVED_STATE_INVALID},
      {"keystream flag 2", &ctr, {{kKsValid, 4, 2}}, CKR_SAVED_STATE_INVALID},
      {"stream block 32", &ctr, {{kStreamBlock, 8, 32}}, CKR_SAVED_STATE_INVALID},
      {"segment 8", &ctr, {{kSegment, 8, 8}}, CKR_SAVED_STATE_INVALID},
      {"segment 0", &cfb8, {{kSegment, 8, 0}}, CKR_SAVED_STATE_INVALID},
      {"GOST counter rule", &ctr, {{kVariant, 4, 1}}, CKR_SAVED_STATE_INVALID},
      {"counter rule 7", &kctr, {{kVariant, 4, 7}}, CKR_SAVED_STATE_INVALID},
      {"NIST CFB form on Kalyna", &kcfb, {{kVariant, 4, 0}}, CKR_SAVED_STATE_INVALID},
      {"CFB locked", &kcfb, {{kLocked, 4, 1}}, CKR_SAVED_STATE_INVALID},
      {"Kalyna CFB keystream kept", &kcfb, {{kKsValid, 4, 1}}, CKR_SAVED_STATE_INVALID},
      {"NIST counter not encrypted", &ctr, {{kIvEncrypted, 4, 0}}, CKR_SAVED_STATE_INVALID},
      {"counter flag 2", &kctr, {{kIvEncrypted, 4, 2}}, CKR_SAVED_STATE_INVALID},
      {"a counter byte past the block", &ctr, {{kReg + 16, 1, 1}}, CKR_SAVED_STATE_INVALID},
      {"a keystream byte past the block", &ctr, {{kKs + 16, 1, 1}}, CKR_SAVED_STATE_INVALID},
      {"a spent keystream block", &cfb8, {{kKs, 1, 1}}, CKR_SAVED_STATE_INVALID},
      {"has_key cleared", &cbc, {{20, 4, 0}}, CKR_SAVED_STATE_INVALID},
      {"a hash id", &cbc, {{36, 4, 7}}, CKR_SAVED_STATE_INVALID},
  };
  for (const Row &t : rows) {
    SCOPED_TRACE(t.what);
    CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
    ASSERT_CKR(CKR_OK, f->C_DigestInit(second, &sha));
    EXPECT_CKR(CKR_OK, f->C_DigestUpdate(second, (CK_BYTE_PTR)msg.data(), 10));
    Bytes r = t.base->first;
    for (const Edit &e : t.edits) put_le(r, e.off, e.value, e.len);
    const CK_RV rv = restore(second, r, t.base->second);
    EXPECT_CKR(t.want, rv);
    if (rv == CKR_OK) {
      EXPECT_CKR(CKR_OK, m_cancel(second));
      continue;
    }
    EXPECT_CKR(CKR_OK, f->C_DigestUpdate(second, (CK_BYTE_PTR)msg.data() + 10, msg.size() - 10));
    Bytes out(32);
    CK_ULONG n = out.size();
    EXPECT_CKR(CKR_OK, f->C_DigestFinal(second, out.data(), &n));
    EXPECT_EQ(tolvex::test::ossl::sha256(msg), out) << "the session's own digest went on";
  }
}

}  // namespace
