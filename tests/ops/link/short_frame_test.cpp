// EC signing on a token that speaks only short PC/SC frames (a vpcd card
// behind a private pcscd): the key file is found by probing after the
// login, and the signature comes back whole through the short frame.
#include <gtest/gtest.h>

#include "ops/link/asym_keys.h"

namespace {
using namespace asymtest;
using namespace tolvex::emu;

class ShortFrameToken : public AsymHost {
 protected:
  // The module on the started token, a read-write session and a user login.
  void open_logged_in() {
    module_path = TOLVEX_DEVROOT_MODULE_PATH;
    load(1);
    if (HasFatalFailure()) return;
    slot = slots()[0];
    ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
    login();
  }
};

TEST_F(ShortFrameToken, EcdsaSignsThroughShortFrames) {
  DeviceConfig cfg;
  cfg.framing = Framing::Short;
  cfg.fw_major = 7;  // short-frame devices predate the key agreement
  cfg.file_capacity = 8;
  cfg.guard_private = false;
  cfg.frame_log = true;
  start_token(cfg);
  if (IsSkipped() || HasFatalFailure()) return;
  ossl::Pkey k = ossl::ec_generate(4);
  {
    test::HeaderFields hf;
    hf.type = 1;
    hf.size = 4;
    hf.short_len = 32;
    hf.flags = 0x08;
    hf.label = "short";
    hf.id = {0x5F};
    test::DirectHost h(token->device());
    ASSERT_EQ(0, h.call(cmd::CREATE_OBJECT, test::cat(test::indexed(3, test::make_header(hf)),
                                                      ossl::ec_private_le(k, 32))));
  }
  open_logged_in();
  if (HasFatalFailure()) return;
  const Bytes digest = pattern_message(32), xy = ossl::ec_public_xy(k);
  const CK_OBJECT_HANDLE sk = priv({0x5F}), pk = pub({0x5F});
  for (CK_MECHANISM_TYPE m : {CKM_ECDSA, CKM_ECDSA_SHA256}) {
    const Bytes in = m == CKM_ECDSA ? digest : pattern_message(200);
    const Bytes sig = sign({m, nullptr, 0}, sk, in);
    ASSERT_EQ(64u, sig.size());
    EXPECT_TRUE(ossl::ecdsa_verify(4, xy, m == CKM_ECDSA ? digest : md_digest(EVP_sha256(), in), sig));
    EXPECT_CKR(CKR_OK, verify({m, nullptr, 0}, pk, in, sig));
  }
}

// A short frame carries no RSA private operation above 1968 bits, nor the
// public data of RSA-2048: such a pair is refused before the device makes
// it, so no file is taken by a key nobody can see. RSA-1024 still works.
TEST_F(ShortFrameToken, RsaPairsOnlyUpToWhatShortFramesCarry) {
  DeviceConfig cfg;
  cfg.framing = Framing::Short;
  cfg.fw_major = 7;
  cfg.file_capacity = 8;
  cfg.frame_log = true;
  start_token(cfg);
  if (IsSkipped() || HasFatalFailure()) return;
  open_logged_in();
  if (HasFatalFailure()) return;
  Device &dev = token->device();
  auto pair = [&](CK_ULONG bits, CK_OBJECT_HANDLE *pub_h, CK_OBJECT_HANDLE *priv_h) {
    CK_BYTE e[] = {1, 0, 1};
    char label[] = "short rsa";
    CK_ATTRIBUTE pub_t[] = {{CKA_MODULUS_BITS, &bits, sizeof bits},
                            {CKA_PUBLIC_EXPONENT, e, sizeof e},
                            {CKA_LABEL, label, sizeof label - 1}};
    CK_ATTRIBUTE priv_t[] = {{CKA_LABEL, label, sizeof label - 1}};
    CK_MECHANISM m = {CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    return f->C_GenerateKeyPair(session, &m, pub_t, 3, priv_t, 1, pub_h, priv_h);
  };
  const std::vector<uint32_t> files = dev.directory(0);
  dev.frame_log().clear();
  CK_OBJECT_HANDLE pub_h = 0, priv_h = 0;
  EXPECT_CKR(CKR_KEY_SIZE_RANGE, pair(2048, &pub_h, &priv_h));
  for (const FrameRecord &r : dev.frame_log().snapshot())
    EXPECT_FALSE(r.direction == Direction::Request && r.code == cmd::GENERATE_KEY);
  EXPECT_EQ(files, dev.directory(0)) << "no file was taken";

  ASSERT_CKR(CKR_OK, pair(1024, &pub_h, &priv_h));
  auto attr = [&](CK_ATTRIBUTE_TYPE t) {
    Bytes v(512);
    CK_ATTRIBUTE a = {t, v.data(), v.size()};
    EXPECT_CKR(CKR_OK, f->C_GetAttributeValue(session, pub_h, &a, 1));
    v.resize(a.ulValueLen);
    return v;
  };
  const Bytes n = attr(CKA_MODULUS), e = attr(CKA_PUBLIC_EXPONENT);
  EXPECT_EQ(128u, n.size());
  const Bytes msg = pattern_message(100);
  const Bytes sig = sign({CKM_SHA256_RSA_PKCS, nullptr, 0}, priv_h, msg);
  EXPECT_TRUE(ossl::rsa_pkcs1_verify(n, e, "SHA256", msg, sig));
}

}  // namespace
