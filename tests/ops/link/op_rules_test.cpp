// Refusals and state rules of the sign, verify, encrypt and decrypt
// functions as a host sees them, one table; then what device answers turn
// into. Each row starts on an idle session and the table checks afterwards
// whether the operation ended or stayed.
#include <gtest/gtest.h>

#include <functional>

#include "ops/link/asym_keys.h"
#include "tolvex/pkcs11_vendor.h"

namespace {
using namespace asymtest;
using tolvex::emu::cmd::PRIVATE_OP;

const Bytes kRsa = {1}, kRsa512 = {2}, kP256 = {3}, kP384 = {4}, kK283 = {5};

class OpRules : public AsymHost {
 protected:
  RsaKey rsa = rsa_key(2048), rsa512 = rsa_key(512);
  ossl::Pkey p256 = ossl::ec_generate(4), p384 = ossl::ec_generate(8), k283 = ossl::ec_generate(4);

  void start(tolvex::emu::DeviceConfig cfg = partition_config()) {
    open_with_keys(
        [&] {
          stage_rsa(rsa, kRsa);
          stage_rsa(rsa512, kRsa512);
          stage(1, 4, ossl::ec_private_le(p256, 32), kP256);
          stage(1, 8, ossl::ec_private_le(p384, 48), kP384);
          // A P-256 key whose header names K-283 (code 42): the signature
          // length comes from the K-283 row, 72 bytes, and the device's
          // 64-byte answer is no K-283 signature.
          stage(1, 4, ossl::ec_private_le(k283, 32), kK283);
          relabel_k283();
        },
        cfg);
    // A second session keeps the login while the table closes its own.
    CK_SESSION_HANDLE spare = 0;
    ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &spare));
  }
  // Rewrites the stored curve code of the last key staged to 42.
  void relabel_k283() {
    tolvex::emu::test::DirectHost h(emu());
    ASSERT_EQ(0, h.login(tolvex::emu::kLoginUser, "123456"));
    Bytes head;
    ASSERT_EQ(0, h.call(tolvex::emu::cmd::READ_KEY, {staged.back().index}, &head));
    std::array<uint8_t, 104> hdr{};
    std::copy(head.begin(), head.begin() + 104, hdr.begin());
    hdr[2] = 42;
    ASSERT_TRUE(emu().put_key_header(staged.back().index, hdr));
  }
  CK_RV sign_init(CK_MECHANISM m, const Bytes &id) { return f->C_SignInit(session, &m, priv(id)); }
  CK_RV verify_init(CK_MECHANISM m, const Bytes &id) { return f->C_VerifyInit(session, &m, pub(id)); }
  CK_RV sign_with(CK_ULONG room, const Bytes &data, CK_ULONG *len = nullptr) {
    Bytes sig(1024);
    CK_ULONG n = room;
    CK_RV rv = f->C_Sign(session, (CK_BYTE_PTR)data.data(), data.size(), sig.data(), &n);
    if (len) *len = n;
    return rv;
  }
  bool idle() {
    CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
    if (f->C_DigestInit(session, &sha) != CKR_OK) return false;
    uint8_t d[32];
    CK_ULONG n = sizeof d;
    return f->C_Digest(session, d, 1, d, &n) == CKR_OK;
  }
};

struct Row {
  const char *what;
  CK_RV want;
  bool stays;  // the operation is still active afterwards
  std::function<CK_RV()> run;
};

TEST_F(OpRules, Table) {
  start();
  const Bytes m = pattern_message(100), d32 = pattern_message(32), d20 = pattern_message(20);
  static CK_RSA_PKCS_PSS_PARAMS pss_salt20 = {CKM_SHA256, CKG_MGF1_SHA256, 20};
  static CK_RSA_PKCS_PSS_PARAMS pss512 = {CKM_SHA512, CKG_MGF1_SHA512, 64};
  static CK_RSA_PKCS_PSS_PARAMS pss_mgf = {CKM_SHA256, CKG_MGF1_SHA1, 32};
  static CK_RSA_PKCS_PSS_PARAMS pss_ok = {CKM_SHA256, CKG_MGF1_SHA256, 32};
  static Bytes label(257, 7);
  static CK_RSA_PKCS_OAEP_PARAMS oaep257 = {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, label.data(), 257};
  static CK_RSA_PKCS_OAEP_PARAMS oaep_mgf = {CKM_SHA256, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 0};
  static CK_RSA_PKCS_OAEP_PARAMS oaep_ok = {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr, 0};
  const CK_MECHANISM v15 = {CKM_RSA_PKCS, nullptr, 0}, ecdsa = {CKM_ECDSA, nullptr, 0};
  const CK_MECHANISM sha256_rsa = {CKM_SHA256_RSA_PKCS, nullptr, 0};
  // The SHA-256 DigestInfo header.
  const Bytes di_prefix = tolvex::emu::test::hex("3031300d060960864801650304020105000420");
  Bytes di31 = di_prefix;
  di31.insert(di31.end(), d32.begin(), d32.end() - 1);
  Bytes ctext = ossl_crypt(rsa, true, RSA_PKCS1_PADDING, m);

  const std::vector<Row> rows = {
      {"PSS salt 20 for SHA-256 on 2048 bits", CKR_MECHANISM_PARAM_INVALID, false,
       [&]() { return sign_init({CKM_SHA256_RSA_PKCS_PSS, &pss_salt20, sizeof pss_salt20}, kRsa); }},
      {"SHA-512 PSS on 512 bits", CKR_MECHANISM_PARAM_INVALID, false,
       [&]() { return sign_init({CKM_SHA512_RSA_PKCS_PSS, &pss512, sizeof pss512}, kRsa512); }},
      {"PSS MGF1 of another hash", CKR_MECHANISM_PARAM_INVALID, false,
       [&]() { return verify_init({CKM_RSA_PKCS_PSS, &pss_mgf, sizeof pss_mgf}, kRsa); }},
      {"PSS parameter of the wrong size", CKR_MECHANISM_PARAM_INVALID, false,
       [&]() { return sign_init({CKM_RSA_PKCS_PSS, &pss_ok, sizeof pss_ok - 1}, kRsa); }},
      {"PSS on an EC key", CKR_KEY_TYPE_INCONSISTENT, false,
       [&]() { return sign_init({CKM_RSA_PKCS_PSS, &pss_ok, sizeof pss_ok}, kP256); }},
      {"OAEP label of 257 bytes", CKR_MECHANISM_PARAM_INVALID, false,
       [&]() {
         CK_MECHANISM mm = {CKM_RSA_PKCS_OAEP, &oaep257, sizeof oaep257};
         return f->C_DecryptInit(session, &mm, priv(kRsa));
       }},
      {"OAEP MGF1-SHA1 with SHA-256", CKR_MECHANISM_PARAM_INVALID, false,
       [&]() {
         CK_MECHANISM mm = {CKM_RSA_PKCS_OAEP, &oaep_mgf, sizeof oaep_mgf};
         return f->C_EncryptInit(session, &mm, pub(kRsa));
       }},
      {"SHA-256 DigestInfo with 31 digest bytes", CKR_DATA_LEN_RANGE, false,
       [&]() { return sign_init(v15, kRsa) ?: sign_with(256, di31); }},
      {"no known DigestInfo prefix", CKR_DATA_INVALID, false,
       [&]() { return sign_init(v15, kRsa) ?: sign_with(256, m); }},
      {"ECDSA over 33 bytes", CKR_DATA_LEN_RANGE, false,
       [&]() { return sign_init(ecdsa, kP256) ?: sign_with(64, pattern_message(33)); }},
      {"ECDSA over 32 bytes signs as given", CKR_OK, false,
       [&]() { return sign_init(ecdsa, kP256) ?: sign_with(64, d32); }},
      {"95-byte P-384 signature", CKR_SIGNATURE_LEN_RANGE, false,
       [&]() {
         Bytes sig(95, 1);
         return verify_init(ecdsa, kP384) ?: f->C_Verify(session, (CK_BYTE_PTR)d32.data(), 32, sig.data(), 95);
       }},
      {"short signature buffer keeps the operation", CKR_BUFFER_TOO_SMALL, true,
       [&]() {
         CK_ULONG n = 0;
         CK_RV rv = sign_init(sha256_rsa, kRsa) ?: sign_with(255, m, &n);
         EXPECT_EQ(256u, n);
         return rv;
       }},
      {"C_SignUpdate with CKM_RSA_PKCS", CKR_FUNCTION_FAILED, false,
       [&]() { return sign_init(v15, kRsa) ?: f->C_SignUpdate(session, (CK_BYTE_PTR)m.data(), 10); }},
      {"C_VerifyUpdate with CKM_ECDSA", CKR_FUNCTION_FAILED, false,
       [&]() { return verify_init(ecdsa, kP256) ?: f->C_VerifyUpdate(session, (CK_BYTE_PTR)m.data(), 10); }},
      {"C_SignUpdate on CKM_ECDSA after a finished digest", CKR_FUNCTION_FAILED, false,
       [&]() {
         CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
         uint8_t out[32];
         CK_ULONG n = 32;
         f->C_DigestInit(session, &sha);
         f->C_DigestFinal(session, out, &n);
         return sign_init(ecdsa, kP256) ?: f->C_SignUpdate(session, (CK_BYTE_PTR)m.data(), 10);
       }},
      {"C_Sign after C_SignUpdate", CKR_OPERATION_NOT_INITIALIZED, false,
       [&]() {
         return sign_init(sha256_rsa, kRsa) ?: f->C_SignUpdate(session, (CK_BYTE_PTR)m.data(), 10)
                                                 ?: sign_with(256, m);
       }},
      {"C_Verify after C_VerifyUpdate", CKR_OPERATION_NOT_INITIALIZED, false,
       [&]() {
         Bytes sig(256);
         return verify_init(sha256_rsa, kRsa) ?: f->C_VerifyUpdate(session, (CK_BYTE_PTR)m.data(), 10)
                                                   ?: f->C_Verify(session, (CK_BYTE_PTR)m.data(), 10, sig.data(), 256);
       }},
      {"signing with a public-key handle", CKR_KEY_TYPE_INCONSISTENT, false,
       [&]() {
         CK_MECHANISM mm = sha256_rsa;
         return f->C_SignInit(session, &mm, pub(kRsa));
       }},
      {"decrypting with a public-key handle", CKR_KEY_TYPE_INCONSISTENT, false,
       [&]() {
         CK_MECHANISM mm = v15;
         return f->C_DecryptInit(session, &mm, pub(kRsa));
       }},
      {"OAEP decryption with a public-key handle", CKR_KEY_TYPE_INCONSISTENT, false,
       [&]() {
         CK_MECHANISM mm = {CKM_RSA_PKCS_OAEP, &oaep_ok, sizeof oaep_ok};
         return f->C_DecryptInit(session, &mm, pub(kRsa));
       }},
      {"verifying with a private key", CKR_KEY_TYPE_INCONSISTENT, false,
       [&]() {
         CK_MECHANISM mm = ecdsa;
         return f->C_VerifyInit(session, &mm, priv(kP256));
       }},
      {"encrypting with a private key", CKR_KEY_TYPE_INCONSISTENT, false,
       [&]() {
         CK_MECHANISM mm = v15;
         return f->C_EncryptInit(session, &mm, priv(kRsa));
       }},
      {"ECDSA with an RSA key", CKR_KEY_TYPE_INCONSISTENT, false,
       [&]() { return sign_init(ecdsa, kRsa); }},
      {"a MAC mechanism with an RSA key", CKR_KEY_TYPE_INCONSISTENT, false,
       [&]() { return sign_init({CKM_AES_CMAC, nullptr, 0}, kRsa); }},
      {"a symmetric cipher with an RSA key", CKR_KEY_TYPE_INCONSISTENT, false,
       [&]() {
         CK_MECHANISM mm = {CKM_AES_CBC, nullptr, 0};
         return f->C_EncryptInit(session, &mm, pub(kRsa));
       }},
      {"an unknown key handle", CKR_KEY_HANDLE_INVALID, false,
       [&]() {
         CK_MECHANISM mm = ecdsa;
         return f->C_SignInit(session, &mm, 77);
       }},
      {"a second init", CKR_OPERATION_ACTIVE, true,
       [&]() { return sign_init(ecdsa, kP256) ?: sign_init(ecdsa, kP256); }},
      {"v1.5 decryption length query gives the input length", CKR_OK, true,
       [&]() {
         CK_MECHANISM mm = v15;
         CK_ULONG n = 0;
         CK_RV rv = f->C_DecryptInit(session, &mm, priv(kRsa)) ?: f->C_Decrypt(session, ctext.data(), 256, nullptr, &n);
         EXPECT_EQ(256u, n);
         return rv;
       }},
      {"decryption input of 255 bytes", CKR_ENCRYPTED_DATA_LEN_RANGE, false,
       [&]() {
         CK_MECHANISM mm = v15;
         uint8_t out[256];
         CK_ULONG n = sizeof out;
         return f->C_DecryptInit(session, &mm, priv(kRsa)) ?: f->C_Decrypt(session, ctext.data(), 255, out, &n);
       }},
      {"OAEP into a short buffer learns the exact length", CKR_BUFFER_TOO_SMALL, true,
       [&]() {
         CK_MECHANISM mm = {CKM_RSA_PKCS_OAEP, &oaep_ok, sizeof oaep_ok};
         Bytes c = ossl_crypt(rsa, true, RSA_PKCS1_OAEP_PADDING, pattern_message(40), EVP_sha256());
         uint8_t out[256];
         CK_ULONG n = 39;
         CK_RV rv = f->C_DecryptInit(session, &mm, priv(kRsa)) ?: f->C_Decrypt(session, c.data(), 256, out, &n);
         EXPECT_EQ(40u, n);
         if (rv == CKR_BUFFER_TOO_SMALL) {
           EXPECT_CKR(CKR_OK, f->C_Decrypt(session, c.data(), 256, out, &n));
           EXPECT_EQ(pattern_message(40), Bytes(out, out + n));
           EXPECT_CKR(CKR_OK, f->C_DecryptInit(session, &mm, priv(kRsa)));
         }
         return rv;
       }},
      {"C_EncryptUpdate during an RSA encryption", CKR_FUNCTION_NOT_SUPPORTED, true,
       [&]() {
         CK_MECHANISM mm = v15;
         uint8_t out[256];
         CK_ULONG n = sizeof out;
         return f->C_EncryptInit(session, &mm, pub(kRsa))
                    ?: f->C_EncryptUpdate(session, (CK_BYTE_PTR)m.data(), 10, out, &n);
       }},
      {"K-283 key: the length query gives 72", CKR_OK, true,
       [&]() {
         CK_ULONG n = 0;
         CK_RV rv = sign_init(ecdsa, kK283);
         if (rv == CKR_OK) rv = f->C_Sign(session, (CK_BYTE_PTR)d32.data(), 32, nullptr, &n);
         EXPECT_EQ(72u, n);
         return rv;
       }},
      {"K-283 key: a 64-byte device answer is no signature", CKR_DEVICE_ERROR, false,
       [&]() {
         Bytes sig(72, 0xA5);
         CK_ULONG n = 72;
         CK_RV rv = sign_init(ecdsa, kK283) ?: f->C_Sign(session, (CK_BYTE_PTR)d32.data(), 32, sig.data(), &n);
         EXPECT_EQ(Bytes(72, 0xA5), sig) << "the buffer is untouched";
         return rv;
       }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    const size_t ops_before = requests(PRIVATE_OP);
    EXPECT_CKR(r.want, r.run());
    if (r.stays) {
      EXPECT_FALSE(idle()) << "the operation stays";
      // End it the way a host would: close and reopen the session.
      ASSERT_CKR(CKR_OK, f->C_CloseSession(session));
      ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
    } else {
      EXPECT_TRUE(idle()) << "the operation ended";
    }
    const bool to_device = r.want == CKR_OK || r.want == CKR_DEVICE_ERROR || std::string(r.what).find("OAEP into") == 0;
    if (!to_device) {
      EXPECT_EQ(ops_before, requests(PRIVATE_OP)) << "no frame";
    }
  }
}

}  // namespace

namespace {

// What the device's answers to PRIVATE_OP become, for the paths that reach
// it: EC signing, RSA signing through the host's padding, RSA decryption.
TEST_F(OpRules, DeviceAnswers) {
  using tolvex::emu::Fault;
  using tolvex::emu::FaultKind;
  struct Case {
    const char *what;
    Fault fault;
    CK_RV want;
    CK_ULONG device_error;
  };
  auto status = [](uint8_t s) {
    Fault f;
    f.kind = FaultKind::Status;
    f.command = PRIVATE_OP;
    f.status = s;
    return f;
  };
  Fault cut;
  cut.kind = FaultKind::CutData;
  cut.command = PRIVATE_OP;
  cut.bytes = 10;
  const Case cases[] = {
      {"confirmation declined (61)", status(61), CKR_FUNCTION_CANCELED, 0},
      {"0x8C", status(0x8C), CKR_DEVICE_ERROR, 0x8C},
      {"an answer cut short (the module's own code 8)", cut, CKR_DEVICE_ERROR, 8},
      {"status 2", status(2), CKR_DEVICE_REMOVED, 0},
  };
  const Bytes d32 = pattern_message(32), m = pattern_message(50);
  const Bytes ctext = ossl_crypt(rsa, true, RSA_PKCS1_PADDING, m);
  for (const Case &c : cases) {
    for (int path = 0; path < 3; path++) {
      SCOPED_TRACE(testing::Message() << c.what << ", path " << path);
      start();
      if (HasFatalFailure()) return;
      emu().add_fault(c.fault);
      Bytes out(512, 0x5A);
      CK_ULONG n = out.size();
      CK_RV rv;
      if (path == 0) {
        rv = sign_init({CKM_ECDSA, nullptr, 0}, kP256) ?: f->C_Sign(session, (CK_BYTE_PTR)d32.data(), 32, out.data(), &n);
      } else if (path == 1) {
        rv = sign_init({CKM_SHA256_RSA_PKCS, nullptr, 0}, kRsa) ?: f->C_Sign(session, (CK_BYTE_PTR)m.data(), m.size(), out.data(), &n);
      } else {
        CK_MECHANISM v15 = {CKM_RSA_PKCS, nullptr, 0};
        rv = f->C_DecryptInit(session, &v15, priv(kRsa)) ?: f->C_Decrypt(session, (CK_BYTE_PTR)ctext.data(), 256, out.data(), &n);
      }
      EXPECT_CKR(c.want, rv);
      if (path == 0) {
        EXPECT_EQ(Bytes(512, 0x5A), out) << "nothing of the answer reaches the buffer";
      }
      CK_SESSION_INFO info;
      if (c.want != CKR_DEVICE_REMOVED) {
        ASSERT_CKR(CKR_OK, f->C_GetSessionInfo(session, &info));
        EXPECT_EQ(c.device_error, info.ulDeviceError);
        EXPECT_TRUE(idle());
      }
      TearDown();
      f = nullptr;
      SetUp();
      staged.clear();
    }
  }
}

}  // namespace
