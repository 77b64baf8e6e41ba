// Digests as a host sees them: the thirteen hashes against values nobody
// here computed (hashlib for SHA-1/2/3, Bouncy Castle for GOST 34.311-95
// and Kupyna), one-shot and in parts of every size, and the state rules of
// the digest functions.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "crypto/sym/vectors/gost_vectors.h"
#include "crypto/sym/vectors/kalyna_bc_vectors.h"
#include "emulator/emu_test_util.h"
#include "ops/link/digest_cases.h"
#include "ops/link/op_host_fixture.h"
#include "tolvex/pkcs11_vendor.h"

namespace {
using tolvex::emu::test::hex;
using digest_cases::all_cases;
using digest_cases::Case;

class Digest : public OpHostFixture {};

TEST_F(Digest, ThirteenHashesOneShotAndInPartsMatchIndependentValues) {
  open();
  std::mt19937 rng(20);
  std::set<CK_MECHANISM_TYPE> seen;
  for (const Case &c : all_cases()) {
    SCOPED_TRACE(testing::Message() << std::hex << "mechanism 0x" << c.mechanism << std::dec
                                    << " length " << c.msg.size());
    seen.insert(c.mechanism);
    EXPECT_EQ(c.digest, digest(c.mechanism, c.msg));
    EXPECT_EQ(c.digest, digest_parts(c.mechanism, c.msg, 1, rng));
    EXPECT_EQ(c.digest, digest_parts(c.mechanism, c.msg, 0, rng));
  }
  EXPECT_EQ(13u, seen.size());
}

TEST_F(Digest, HashAndSignMechanismsDigestWithTheirHash) {
  open();
  const Bytes m = pattern_message(1000);
  EXPECT_EQ(digest(CKM_SHA384, m), digest(CKM_ECDSA_SHA384, m));
  EXPECT_EQ(digest(CKM_SHA256, m), digest(CKM_SHA256_RSA_PKCS, m));
  EXPECT_EQ(digest(CKM_VENDOR_GOST34311, m), digest(CKM_VENDOR_DSTU4145_GOST34311, m));
}

TEST_F(Digest, StateRules) {
  open();
  CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
  uint8_t buf[64];
  CK_ULONG n = 0;
  const Bytes abc = {'a', 'b', 'c'};
  const Bytes want = hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // A short buffer keeps the operation; the exact one finishes it.
  ASSERT_CKR(CKR_OK, f->C_DigestInit(session, &sha256));
  EXPECT_CKR(CKR_OPERATION_ACTIVE, f->C_DigestInit(session, &sha256));
  ASSERT_CKR(CKR_OK, f->C_DigestUpdate(session, (CK_BYTE_PTR)abc.data(), 3));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_DigestFinal(session, buf, nullptr));
  n = 16;
  EXPECT_CKR(CKR_BUFFER_TOO_SMALL, f->C_DigestFinal(session, buf, &n));
  EXPECT_EQ(32u, n);
  n = 0;
  EXPECT_CKR(CKR_OK, f->C_DigestFinal(session, nullptr, &n));
  EXPECT_EQ(32u, n);
  ASSERT_CKR(CKR_OK, f->C_DigestFinal(session, buf, &n));
  EXPECT_EQ(want, Bytes(buf, buf + n));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_DigestFinal(session, buf, &n));

  // C_Digest after an update would hash the update's data too: refused,
  // and the operation ends.
  ASSERT_CKR(CKR_OK, f->C_DigestInit(session, &sha256));
  ASSERT_CKR(CKR_OK, f->C_DigestUpdate(session, (CK_BYTE_PTR)abc.data(), 3));
  n = sizeof buf;
  EXPECT_CKR(CKR_FUNCTION_FAILED, f->C_Digest(session, (CK_BYTE_PTR)abc.data(), 3, buf, &n));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_DigestUpdate(session, (CK_BYTE_PTR)abc.data(), 3));

  // A null part ends the operation.
  ASSERT_CKR(CKR_OK, f->C_DigestInit(session, &sha256));
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_DigestUpdate(session, nullptr, 3));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_DigestFinal(session, buf, &n));

  // Length answers of C_Digest keep the operation.
  ASSERT_CKR(CKR_OK, f->C_DigestInit(session, &sha256));
  n = 31;
  EXPECT_CKR(CKR_BUFFER_TOO_SMALL, f->C_Digest(session, (CK_BYTE_PTR)abc.data(), 3, buf, &n));
  EXPECT_EQ(32u, n);
  ASSERT_CKR(CKR_OK, f->C_Digest(session, (CK_BYTE_PTR)abc.data(), 3, buf, &n));
  EXPECT_EQ(want, Bytes(buf, buf + n));

  // Mechanisms without a hash, and keys.
  for (CK_MECHANISM_TYPE m : {CKM_ECDSA, CKM_RSA_PKCS, CKM_AES_ECB, CKM_VENDOR_DSTU4145}) {
    CK_MECHANISM mech = {m, nullptr, 0};
    EXPECT_CKR(CKR_MECHANISM_INVALID, f->C_DigestInit(session, &mech)) << std::hex << m;
  }
  EXPECT_CKR(CKR_ARGUMENTS_BAD, f->C_DigestInit(session, nullptr));
  EXPECT_CKR(CKR_KEY_INDIGESTIBLE, f->C_DigestKey(session, 1));
  EXPECT_CKR(CKR_OPERATION_NOT_INITIALIZED, f->C_Digest(session, (CK_BYTE_PTR)abc.data(), 3, buf, &n));
  EXPECT_EQ(0u, requests(0x54)) << "digests never reach the device";
}

}  // namespace
