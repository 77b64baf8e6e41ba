// EC signing on a token that speaks only short PC/SC frames (a vpcd card
// behind a private pcscd): the key file is found by probing after the
// login, and the signature comes back whole through the short frame.
#include <gtest/gtest.h>

#include "ops/link/asym_keys.h"

namespace {
using namespace asymtest;
using namespace tolvex::emu;

class ShortFrameToken : public AsymHost {};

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
  module_path = TOLVEX_DEVROOT_MODULE_PATH;
  load(1);
  if (HasFatalFailure()) return;
  slot = slots()[0];
  ASSERT_CKR(CKR_OK, f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session));
  login();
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

}  // namespace
