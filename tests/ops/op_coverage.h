// Which test runs each announced operation of a mechanism through the
// C_* functions against an independent oracle: the digest, signature,
// verification, encryption and decryption of the 50 mechanisms outside the
// symmetric engine. A row names the mechanism, the functions its test
// covers and the test.
#ifndef TOLVEX_TESTS_OPS_OP_COVERAGE_H
#define TOLVEX_TESTS_OPS_OP_COVERAGE_H

#include "ops/mech_expected.h"

namespace op_coverage {
using namespace mech_expected;

struct cover_row {
  CK_MECHANISM_TYPE mech;
  unsigned fns;
  const char *test;
};

constexpr unsigned SV = FN_SIGN | FN_VER;
constexpr const char *kDigests = "Digest.ThirteenHashesOneShotAndInPartsMatchIndependentValues";
constexpr const char *kEcdsa = "SignVerify.EcdsaOnThreeCurvesBothWays";
constexpr const char *kDstu = "SignVerify.Dstu4145IsByteEqualToBouncyCastleAndTakesItsSignatures";
constexpr const char *kPkcs1 = "SignVerify.RsaPkcs1IsByteEqualToOpenSslAndTakesItsSignatures";
constexpr const char *kPss = "SignVerify.RsaPssVerifiesInOpenSslAndTakesItsSaltsBothWays";

inline const cover_row covered[] = {
    {CKM_SHA_1, FN_DIG, kDigests}, {CKM_SHA224, FN_DIG, kDigests}, {CKM_SHA256, FN_DIG, kDigests},
    {CKM_SHA384, FN_DIG, kDigests}, {CKM_SHA512, FN_DIG, kDigests}, {CKM_SHA3_224, FN_DIG, kDigests},
    {CKM_SHA3_256, FN_DIG, kDigests}, {CKM_SHA3_384, FN_DIG, kDigests}, {CKM_SHA3_512, FN_DIG, kDigests},
    {CKM_VENDOR_GOST34311, FN_DIG, kDigests}, {CKM_VENDOR_KUPYNA_256, FN_DIG, kDigests},
    {CKM_VENDOR_KUPYNA_384, FN_DIG, kDigests}, {CKM_VENDOR_KUPYNA_512, FN_DIG, kDigests},
    {CKM_ECDSA, SV, kEcdsa}, {CKM_ECDSA_SHA1, SV, kEcdsa}, {CKM_ECDSA_SHA224, SV, kEcdsa},
    {CKM_ECDSA_SHA256, SV, kEcdsa}, {CKM_ECDSA_SHA384, SV, kEcdsa}, {CKM_ECDSA_SHA512, SV, kEcdsa},
    {CKM_ECDSA_SHA3_224, SV, kEcdsa}, {CKM_ECDSA_SHA3_256, SV, kEcdsa}, {CKM_ECDSA_SHA3_384, SV, kEcdsa},
    {CKM_ECDSA_SHA3_512, SV, kEcdsa},
    {CKM_VENDOR_DSTU4145, SV, kDstu}, {CKM_VENDOR_DSTU4145_GOST34311, SV, kDstu},
    {CKM_VENDOR_DSTU4145_KUPYNA_256, SV, kDstu}, {CKM_VENDOR_DSTU4145_KUPYNA_384, SV, kDstu},
    {CKM_VENDOR_DSTU4145_KUPYNA_512, SV, kDstu},
    {CKM_RSA_PKCS, SV, kPkcs1},
    {CKM_RSA_PKCS, FN_ENC | FN_DEC, "RsaCrypt.Pkcs1V15BothWaysOnFiveKeySizes"},
    {CKM_RSA_X_509, SV | FN_ENC | FN_DEC, "SignVerify.RsaX509IsRawBothWays"},
    {CKM_RSA_PKCS_OAEP, FN_ENC | FN_DEC, "RsaCrypt.OaepWithNineHashesAndThreeLabelsBothWays"},
    {CKM_RSA_PKCS_OAEP, FN_DEC, "RsaCrypt.DecryptsPythonCryptographyCiphertexts"},
    {CKM_SHA1_RSA_PKCS, SV, kPkcs1}, {CKM_SHA224_RSA_PKCS, SV, kPkcs1}, {CKM_SHA256_RSA_PKCS, SV, kPkcs1},
    {CKM_SHA384_RSA_PKCS, SV, kPkcs1}, {CKM_SHA512_RSA_PKCS, SV, kPkcs1}, {CKM_SHA3_224_RSA_PKCS, SV, kPkcs1},
    {CKM_SHA3_256_RSA_PKCS, SV, kPkcs1}, {CKM_SHA3_384_RSA_PKCS, SV, kPkcs1},
    {CKM_SHA3_512_RSA_PKCS, SV, kPkcs1},
    {CKM_RSA_PKCS_PSS, SV, kPss}, {CKM_SHA1_RSA_PKCS_PSS, SV, kPss}, {CKM_SHA224_RSA_PKCS_PSS, SV, kPss},
    {CKM_SHA256_RSA_PKCS_PSS, SV, kPss}, {CKM_SHA384_RSA_PKCS_PSS, SV, kPss},
    {CKM_SHA512_RSA_PKCS_PSS, SV, kPss}, {CKM_SHA3_224_RSA_PKCS_PSS, SV, kPss},
    {CKM_SHA3_256_RSA_PKCS_PSS, SV, kPss}, {CKM_SHA3_384_RSA_PKCS_PSS, SV, kPss},
    {CKM_SHA3_512_RSA_PKCS_PSS, SV, kPss},
};

/* The key wraps: every mechanism that announces CKF_WRAP or CKF_UNWRAP. */
constexpr unsigned WU = FN_WRAP | FN_UNWRAP;
inline const cover_row covered_wraps[] = {
    {CKM_RSA_PKCS, WU, "RsaWrap.WrapsOpenWithOpenSslAndOpenSslBlobsUnwrapWithOnePrivateOp"},
    {CKM_RSA_PKCS_OAEP, WU, "RsaWrap.WrapsOpenWithOpenSslAndOpenSslBlobsUnwrapWithOnePrivateOp"},
    {CKM_AES_KEY_WRAP, WU, "WrapFunctions.AesKeyWrapMatchesRfc3394CavpAndPythonCryptography"},
    {CKM_VENDOR_KALYNA_KW, WU, "WrapFunctions.KalynaKwAndKwPadMatchBouncyCastle"},
    {CKM_VENDOR_KALYNA_KW_PAD, WU, "WrapFunctions.KalynaKwAndKwPadMatchBouncyCastle"},
    {CKM_VENDOR_GOST28147_KEY_WRAP, WU, "WrapFunctions.GostTwoPassWrapIsTheGost89PackagesUnderTheDevicesIv"},
    /* No independent implementation exists: a round trip with fresh IVs. */
    {CKM_VENDOR_KALYNA_KEY_WRAP, WU, "WrapFunctions.TwoPassWrapsTakeAFreshIvEachTime"},
};

}  // namespace op_coverage

#endif
