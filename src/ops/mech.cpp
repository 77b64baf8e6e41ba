// The mechanism catalogue. Every table is constexpr: the compiler builds
// them, so concurrent first calls can never race on a half-built list.
#include "ops/mech.h"

#include <type_traits>

#include "device/commands.h"

namespace {

constexpr CK_FLAGS F_CIPHER = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT;          /* 0x301 */
constexpr CK_FLAGS F_SIGN = CKF_HW | CKF_SIGN | CKF_VERIFY;                /* 0x2801 */
constexpr CK_FLAGS F_WRAP = CKF_HW | CKF_WRAP | CKF_UNWRAP;                /* 0x60001 */
constexpr CK_FLAGS F_KEYED_HASH = CKF_SIGN | CKF_VERIFY;                   /* 0x2800 */
constexpr CK_FLAGS F_EC_DSTU = CKF_EC_F_2M | CKF_EC_ECPARAMETERS | CKF_EC_OID | CKF_EC_COMPRESS;
constexpr CK_FLAGS F_EC_NIST = CKF_EC_F_P | CKF_EC_ECPARAMETERS | CKF_EC_OID;

}  // namespace

// One row list drives both the table and the switch of mech_desc_find, so
// the two cannot drift apart.
// X(mechanism, family, mode, param, general, flags, min key bytes, max key bytes)
#define MECH_DESC_ROWS(X)                                                      \
  X(CKM_AES_ECB, AES, ECB, 0, 0, F_CIPHER, 16, 32)                             \
  X(CKM_AES_CBC, AES, CBC, 0, 0, F_CIPHER, 16, 32)                             \
  X(CKM_AES_CFB8, AES, CFB, 1, 0, F_CIPHER, 16, 32)                            \
  X(CKM_AES_CFB64, AES, CFB, 8, 0, F_CIPHER, 16, 32)                           \
  X(CKM_AES_CFB128, AES, CFB, 16, 0, F_CIPHER, 16, 32)                         \
  X(CKM_AES_OFB, AES, OFB, 0, 0, F_CIPHER, 16, 32)                             \
  X(CKM_AES_CTR, AES, CTR, 0, 0, F_CIPHER, 16, 32)                             \
  X(CKM_AES_GCM, AES, GCM, 0, 0, F_CIPHER, 16, 32)                             \
  X(CKM_AES_CCM, AES, CCM, 0, 0, F_CIPHER, 16, 32)                             \
  X(CKM_AES_MAC, AES, CBC_MAC, 8, 0, F_SIGN, 16, 32)                            \
  X(CKM_AES_MAC_GENERAL, AES, CBC_MAC, 8, 1, F_SIGN, 16, 32)                    \
  X(CKM_AES_CMAC, AES, CMAC, 0, 0, F_SIGN, 16, 32)                              \
  X(CKM_AES_CMAC_GENERAL, AES, CMAC, 0, 1, F_SIGN, 16, 32)                      \
  X(CKM_AES_KEY_WRAP, AES, AES_KW, 0, 0, F_WRAP, 16, 32)                       \
  X(CKM_VENDOR_KALYNA_ECB, KALYNA, ECB, 0, 0, F_CIPHER, 16, 64)                \
  X(CKM_VENDOR_KALYNA_CBC, KALYNA, CBC, 0, 0, F_CIPHER, 16, 64)                \
  X(CKM_VENDOR_KALYNA_CFB, KALYNA, CFB, 0, 0, F_CIPHER, 16, 64)                \
  X(CKM_VENDOR_KALYNA_OFB, KALYNA, OFB, 0, 0, F_CIPHER, 16, 64)                \
  X(CKM_VENDOR_KALYNA_CTR, KALYNA, CTR, 0, 0, F_CIPHER, 16, 64)                \
  X(CKM_VENDOR_KALYNA_GCM, KALYNA, GCM, 0, 0, F_CIPHER, 16, 64)                \
  X(CKM_VENDOR_KALYNA_CCM, KALYNA, CCM, 0, 0, F_CIPHER, 16, 64)                \
  X(CKM_VENDOR_KALYNA_CMAC, KALYNA, CMAC, 0, 0, F_SIGN, 16, 64)                 \
  X(CKM_VENDOR_KALYNA_CMAC_GENERAL, KALYNA, CMAC, 0, 1, F_SIGN, 16, 64)         \
  X(CKM_VENDOR_KALYNA_GMAC, KALYNA, GMAC, 0, 0, F_SIGN, 16, 64)                 \
  X(CKM_VENDOR_KALYNA_KW, KALYNA, KALYNA_KW, 0, 0, F_WRAP, 16, 64)             \
  X(CKM_VENDOR_KALYNA_KW_PAD, KALYNA, KALYNA_KW_PAD, 0, 0, F_WRAP, 16, 64)     \
  X(CKM_VENDOR_GOST28147_ECB, GOST, ECB, 0, 0, F_CIPHER, 32, 32)               \
  X(CKM_VENDOR_GOST28147_CTR, GOST, CTR, 0, 0, F_CIPHER, 32, 32)               \
  X(CKM_VENDOR_GOST28147_CFB, GOST, CFB, 8, 0, F_CIPHER, 32, 32)               \
  X(CKM_VENDOR_GOST28147_MAC, GOST, GOST_MAC, 0, 0, F_SIGN, 32, 32)             \
  X(CKM_VENDOR_GOST28147_MAC_GENERAL, GOST, GOST_MAC, 0, 1, F_SIGN, 32, 32)     \
  X(CKM_VENDOR_KUPYNA_256_MAC, KEYED_HASH, KEYED_HASH, 32, 0, F_KEYED_HASH, 32, 32)         \
  X(CKM_VENDOR_KUPYNA_256_MAC_GENERAL, KEYED_HASH, KEYED_HASH, 32, 1, F_KEYED_HASH, 32, 32) \
  X(CKM_VENDOR_KUPYNA_384_MAC, KEYED_HASH, KEYED_HASH, 48, 0, F_KEYED_HASH, 48, 48)         \
  X(CKM_VENDOR_KUPYNA_384_MAC_GENERAL, KEYED_HASH, KEYED_HASH, 48, 1, F_KEYED_HASH, 48, 48) \
  X(CKM_VENDOR_KUPYNA_512_MAC, KEYED_HASH, KEYED_HASH, 64, 0, F_KEYED_HASH, 64, 64)         \
  X(CKM_VENDOR_KUPYNA_512_MAC_GENERAL, KEYED_HASH, KEYED_HASH, 64, 1, F_KEYED_HASH, 64, 64) \
  X(CKM_VENDOR_GOST34311_HMAC, KEYED_HASH, HMAC, 32, 0, F_KEYED_HASH, 1, 64)   \
  X(CKM_VENDOR_GOST34311_HMAC_GENERAL, KEYED_HASH, HMAC, 32, 1, F_KEYED_HASH, 1, 64) \
  X(CKM_SHA_1_HMAC, KEYED_HASH, HMAC, 20, 0, F_KEYED_HASH, 1, 64)              \
  X(CKM_SHA_1_HMAC_GENERAL, KEYED_HASH, HMAC, 20, 1, F_KEYED_HASH, 1, 64)      \
  X(CKM_SHA224_HMAC, KEYED_HASH, HMAC, 28, 0, F_KEYED_HASH, 1, 64)             \
  X(CKM_SHA224_HMAC_GENERAL, KEYED_HASH, HMAC, 28, 1, F_KEYED_HASH, 1, 64)     \
  X(CKM_SHA3_224_HMAC, KEYED_HASH, HMAC, 28, 0, F_KEYED_HASH, 1, 64)           \
  X(CKM_SHA3_256_HMAC, KEYED_HASH, HMAC, 32, 0, F_KEYED_HASH, 1, 64)           \
  X(CKM_SHA3_384_HMAC, KEYED_HASH, HMAC, 48, 0, F_KEYED_HASH, 1, 64)           \
  X(CKM_SHA3_512_HMAC, KEYED_HASH, HMAC, 64, 0, F_KEYED_HASH, 1, 64)           \
  X(CKM_SHA256_HMAC, KEYED_HASH, HMAC, 32, 0, F_KEYED_HASH, 1, 64)             \
  X(CKM_SHA256_HMAC_GENERAL, KEYED_HASH, HMAC, 32, 1, F_KEYED_HASH, 1, 64)     \
  X(CKM_SHA384_HMAC, KEYED_HASH, HMAC, 48, 0, F_KEYED_HASH, 1, 64)             \
  X(CKM_SHA384_HMAC_GENERAL, KEYED_HASH, HMAC, 48, 1, F_KEYED_HASH, 1, 64)     \
  X(CKM_SHA512_HMAC, KEYED_HASH, HMAC, 64, 0, F_KEYED_HASH, 1, 64)             \
  X(CKM_SHA512_HMAC_GENERAL, KEYED_HASH, HMAC, 64, 1, F_KEYED_HASH, 1, 64)     \
  X(CKM_VENDOR_GOST28147_KEY_WRAP, GOST, GOST_KEY_WRAP, 0, 0, F_WRAP, 32, 32)  \
  X(CKM_VENDOR_KALYNA_KEY_WRAP, KALYNA, KALYNA_KEY_WRAP, 0, 0, F_WRAP, 32, 32)

#define MECH_DESC_ROW(m, fam, mode, param, general, flags, lo, hi) \
  {m, MECH_FAMILY_##fam, MECH_MODE_##mode, param, general, flags, lo, hi},
constexpr mech_desc_t mech_desc_table[MECH_DESC_COUNT] = {MECH_DESC_ROWS(MECH_DESC_ROW)};
#undef MECH_DESC_ROW

namespace {

constexpr size_t desc_index(CK_MECHANISM_TYPE m) {
  for (size_t i = 0; i < MECH_DESC_COUNT; i++) {
    if (mech_desc_table[i].mechanism == m) return i;
  }
  return MECH_DESC_COUNT;
}

struct symmetric_list_t {
  CK_MECHANISM_TYPE m[MECH_DESC_COUNT];
};

constexpr symmetric_list_t make_symmetric_list() {
  symmetric_list_t l{};
  for (size_t i = 0; i < MECH_DESC_COUNT; i++) l.m[i] = mech_desc_table[i].mechanism;
  return l;
}

constexpr symmetric_list_t symmetric_list = make_symmetric_list();

}  // namespace

const mech_desc_t *mech_desc_find(CK_MECHANISM_TYPE type) {
  // Each case's index is computed by the compiler; a mechanism listed twice
  // would give two equal case labels and fail to build.
#define MECH_DESC_CASE(m, ...) \
  case m:                      \
    return &mech_desc_table[std::integral_constant<size_t, desc_index(m)>::value];
  switch (type) {
    MECH_DESC_ROWS(MECH_DESC_CASE)
    default:
      return nullptr;
  }
#undef MECH_DESC_CASE
}

const CK_MECHANISM_TYPE *mech_list_symmetric(void) { return symmetric_list.m; }

constexpr mech_info_t mech_info_table[MECH_INFO_COUNT] = {
    // DSTU 4145 (key sizes in bits)
    {CKM_VENDOR_DSTU4145, 163, 509, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_DSTU},
    {CKM_VENDOR_DSTU4145_GOST34311, 163, 509, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_DSTU},
    {CKM_VENDOR_DSTU4145_KUPYNA_256, 163, 509, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_DSTU},
    {CKM_VENDOR_DSTU4145_KUPYNA_384, 163, 509, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_DSTU},
    {CKM_VENDOR_DSTU4145_KUPYNA_512, 163, 509, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_DSTU},
    {CKM_VENDOR_DSTU4145_KEY_PAIR_GEN, 163, 509, CKF_HW | CKF_GENERATE_KEY_PAIR | F_EC_DSTU},
    {CKM_VENDOR_DSTU4145_DERIVE, 163, 509, CKF_HW | CKF_DERIVE | F_EC_DSTU},
    {CKM_VENDOR_DSTU4145_COFACTOR_DERIVE, 163, 509, CKF_HW | CKF_DERIVE | F_EC_DSTU},
    // NIST prime and binary curves (bits)
    {CKM_ECDH1_DERIVE, 256, 521, CKF_HW | CKF_DERIVE | F_EC_NIST},
    {CKM_ECDH1_COFACTOR_DERIVE, 256, 521, CKF_HW | CKF_DERIVE | F_EC_NIST},
    {CKM_ECDSA, 256, 521, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_NIST | CKF_EC_F_2M},
    {CKM_ECDSA_SHA1, 256, 521, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_NIST | CKF_EC_F_2M},
    {CKM_ECDSA_SHA224, 256, 521, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_NIST | CKF_EC_F_2M},
    {CKM_ECDSA_SHA256, 256, 521, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_NIST | CKF_EC_F_2M},
    {CKM_ECDSA_SHA384, 256, 521, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_NIST | CKF_EC_F_2M},
    {CKM_ECDSA_SHA512, 256, 521, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_NIST | CKF_EC_F_2M},
    {CKM_ECDSA_SHA3_224, 256, 521, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_NIST | CKF_EC_F_2M},
    {CKM_ECDSA_SHA3_256, 256, 521, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_NIST | CKF_EC_F_2M},
    {CKM_ECDSA_SHA3_384, 256, 521, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_NIST | CKF_EC_F_2M},
    {CKM_ECDSA_SHA3_512, 256, 521, CKF_HW | CKF_SIGN | CKF_VERIFY | F_EC_NIST | CKF_EC_F_2M},
    {CKM_EC_KEY_PAIR_GEN, 256, 521, CKF_HW | CKF_GENERATE_KEY_PAIR | F_EC_NIST},
    // RSA (bits). CKM_RSA_X_509 announces sign and verify, and every row is
    // answered whatever the device model: hosts read these values as they are.
    {CKM_RSA_PKCS, 1024, 4096,
     CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY | CKF_WRAP | CKF_UNWRAP},
    {CKM_RSA_X_509, 1024, 4096, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_SIGN | CKF_VERIFY},
    {CKM_SHA1_RSA_PKCS, 1024, 4096, F_SIGN},
    {CKM_SHA224_RSA_PKCS, 1024, 4096, F_SIGN},
    {CKM_SHA256_RSA_PKCS, 1024, 4096, F_SIGN},
    {CKM_SHA384_RSA_PKCS, 1024, 4096, F_SIGN},
    {CKM_SHA512_RSA_PKCS, 1024, 4096, F_SIGN},
    {CKM_SHA3_224_RSA_PKCS, 1024, 4096, F_SIGN},
    {CKM_SHA3_256_RSA_PKCS, 1024, 4096, F_SIGN},
    {CKM_SHA3_384_RSA_PKCS, 1024, 4096, F_SIGN},
    {CKM_SHA3_512_RSA_PKCS, 1024, 4096, F_SIGN},
    {CKM_RSA_PKCS_PSS, 1024, 4096, F_SIGN},
    {CKM_SHA1_RSA_PKCS_PSS, 1024, 4096, F_SIGN},
    {CKM_SHA224_RSA_PKCS_PSS, 1024, 4096, F_SIGN},
    {CKM_SHA256_RSA_PKCS_PSS, 1024, 4096, F_SIGN},
    {CKM_SHA384_RSA_PKCS_PSS, 1024, 4096, F_SIGN},
    {CKM_SHA512_RSA_PKCS_PSS, 1024, 4096, F_SIGN},
    {CKM_SHA3_224_RSA_PKCS_PSS, 1024, 4096, F_SIGN},
    {CKM_SHA3_256_RSA_PKCS_PSS, 1024, 4096, F_SIGN},
    {CKM_SHA3_384_RSA_PKCS_PSS, 1024, 4096, F_SIGN},
    {CKM_SHA3_512_RSA_PKCS_PSS, 1024, 4096, F_SIGN},
    {CKM_RSA_PKCS_OAEP, 1024, 4096, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP},
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 4096, CKF_HW | CKF_GENERATE_KEY_PAIR},
    // Digests run on the host: no CKF_HW.
    {CKM_SHA_1, 0, 0, CKF_DIGEST},
    {CKM_SHA224, 0, 0, CKF_DIGEST},
    {CKM_SHA256, 0, 0, CKF_DIGEST},
    {CKM_SHA384, 0, 0, CKF_DIGEST},
    {CKM_SHA512, 0, 0, CKF_DIGEST},
    {CKM_SHA3_224, 0, 0, CKF_DIGEST},
    {CKM_SHA3_256, 0, 0, CKF_DIGEST},
    {CKM_SHA3_384, 0, 0, CKF_DIGEST},
    {CKM_SHA3_512, 0, 0, CKF_DIGEST},
    {CKM_VENDOR_GOST34311, 0, 0, CKF_DIGEST},
    {CKM_VENDOR_KUPYNA_256, 0, 0, CKF_DIGEST},
    {CKM_VENDOR_KUPYNA_384, 0, 0, CKF_DIGEST},
    {CKM_VENDOR_KUPYNA_512, 0, 0, CKF_DIGEST},
    // Key generation (bytes)
    {CKM_AES_KEY_GEN, 16, 32, CKF_HW | CKF_GENERATE},
    {CKM_VENDOR_GOST28147_KEY_GEN, 32, 32, CKF_HW | CKF_GENERATE},
    {CKM_VENDOR_KALYNA_128_KEY_GEN, 16, 32, CKF_HW | CKF_GENERATE},
    {CKM_VENDOR_KALYNA_256_KEY_GEN, 32, 64, CKF_HW | CKF_GENERATE},
    {CKM_VENDOR_KALYNA_512_KEY_GEN, 64, 64, CKF_HW | CKF_GENERATE},
    {CKM_GENERIC_SECRET_KEY_GEN, 1, 512, CKF_GENERATE},
    {CKM_VENDOR_KUPYNA_256_MAC_KEY_GEN, 32, 32, CKF_GENERATE},
    {CKM_VENDOR_KUPYNA_384_MAC_KEY_GEN, 48, 48, CKF_GENERATE},
    {CKM_VENDOR_KUPYNA_512_MAC_KEY_GEN, 64, 64, CKF_GENERATE},
    {CKM_VENDOR_GOST34311_HMAC_KEY_GEN, 1, 512, CKF_GENERATE},
    {CKM_SHA_1_KEY_GEN, 1, 512, CKF_GENERATE},
    {CKM_SHA224_KEY_GEN, 1, 512, CKF_GENERATE},
    {CKM_SHA256_KEY_GEN, 1, 512, CKF_GENERATE},
    {CKM_SHA384_KEY_GEN, 1, 512, CKF_GENERATE},
    {CKM_SHA512_KEY_GEN, 1, 512, CKF_GENERATE},
    // Derivation (bytes)
    {CKM_HKDF_DERIVE, 1, 512, CKF_DERIVE},
    {CKM_CONCATENATE_BASE_AND_DATA, 1, 512, CKF_DERIVE},
    {CKM_SHA1_KEY_DERIVATION, 1, 512, CKF_DERIVE},
    {CKM_SHA224_KEY_DERIVATION, 1, 512, CKF_DERIVE},
    {CKM_SHA256_KEY_DERIVATION, 1, 512, CKF_DERIVE},
    {CKM_SHA384_KEY_DERIVATION, 1, 512, CKF_DERIVE},
    {CKM_SHA512_KEY_DERIVATION, 1, 512, CKF_DERIVE},
};

constexpr CK_MECHANISM_TYPE mech_fixed_list[MECH_FIXED_COUNT] = {
    CKM_SHA_1, CKM_SHA256, CKM_SHA224, CKM_SHA384, CKM_SHA512, CKM_SHA3_256, CKM_SHA3_384,
    CKM_SHA3_512, CKM_SHA3_224, CKM_EC_KEY_PAIR_GEN, CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA224,
    CKM_ECDSA_SHA256, CKM_ECDSA_SHA384, CKM_ECDSA_SHA512, CKM_ECDSA_SHA3_224, CKM_ECDSA_SHA3_256,
    CKM_ECDSA_SHA3_384, CKM_ECDSA_SHA3_512, CKM_VENDOR_GOST34311, CKM_VENDOR_KUPYNA_256,
    CKM_VENDOR_KUPYNA_384, CKM_VENDOR_KUPYNA_512, CKM_VENDOR_DSTU4145,
    CKM_VENDOR_DSTU4145_GOST34311, CKM_VENDOR_DSTU4145_KUPYNA_256, CKM_VENDOR_DSTU4145_KUPYNA_384,
    CKM_VENDOR_DSTU4145_KUPYNA_512, CKM_VENDOR_GOST28147_KEY_GEN, CKM_VENDOR_KALYNA_128_KEY_GEN,
    CKM_VENDOR_KALYNA_256_KEY_GEN, CKM_VENDOR_KALYNA_512_KEY_GEN, CKM_AES_KEY_GEN,
    CKM_GENERIC_SECRET_KEY_GEN, CKM_VENDOR_KUPYNA_256_MAC_KEY_GEN,
    CKM_VENDOR_KUPYNA_384_MAC_KEY_GEN, CKM_VENDOR_KUPYNA_512_MAC_KEY_GEN,
    CKM_VENDOR_GOST34311_HMAC_KEY_GEN, CKM_SHA_1_KEY_GEN, CKM_SHA224_KEY_GEN, CKM_SHA256_KEY_GEN,
    CKM_SHA384_KEY_GEN, CKM_SHA512_KEY_GEN, CKM_VENDOR_DSTU4145_KEY_PAIR_GEN, CKM_HKDF_DERIVE,
    CKM_CONCATENATE_BASE_AND_DATA, CKM_SHA1_KEY_DERIVATION, CKM_SHA224_KEY_DERIVATION,
    CKM_SHA256_KEY_DERIVATION, CKM_SHA384_KEY_DERIVATION, CKM_SHA512_KEY_DERIVATION,
};

constexpr CK_MECHANISM_TYPE mech_rsa_list[MECH_RSA_COUNT] = {
    CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS, CKM_RSA_X_509, CKM_SHA1_RSA_PKCS,
    CKM_SHA224_RSA_PKCS, CKM_SHA256_RSA_PKCS, CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS,
    CKM_SHA3_256_RSA_PKCS, CKM_SHA3_384_RSA_PKCS, CKM_SHA3_512_RSA_PKCS, CKM_SHA3_224_RSA_PKCS,
    CKM_RSA_PKCS_PSS, CKM_SHA1_RSA_PKCS_PSS, CKM_SHA224_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS_PSS,
    CKM_SHA384_RSA_PKCS_PSS, CKM_SHA512_RSA_PKCS_PSS, CKM_SHA3_224_RSA_PKCS_PSS,
    CKM_SHA3_256_RSA_PKCS_PSS, CKM_SHA3_384_RSA_PKCS_PSS, CKM_SHA3_512_RSA_PKCS_PSS,
    CKM_RSA_PKCS_OAEP,
};

constexpr CK_MECHANISM_TYPE mech_ecdh_list[MECH_ECDH_COUNT] = {
    CKM_VENDOR_DSTU4145_COFACTOR_DERIVE, CKM_ECDH1_COFACTOR_DERIVE, CKM_VENDOR_DSTU4145_DERIVE,
    CKM_ECDH1_DERIVE,
};

constexpr mech_hash_row_t mech_hash_map[MECH_HASH_MAP_COUNT] = {
    {CKM_VENDOR_GOST34311, HASH_ID_GOST34311},
    {CKM_VENDOR_DSTU4145_GOST34311, HASH_ID_GOST34311},
    {CKM_VENDOR_KUPYNA_256, HASH_ID_KUPYNA256},
    {CKM_VENDOR_DSTU4145_KUPYNA_256, HASH_ID_KUPYNA256},
    {CKM_VENDOR_KUPYNA_384, HASH_ID_KUPYNA384},
    {CKM_VENDOR_DSTU4145_KUPYNA_384, HASH_ID_KUPYNA384},
    {CKM_VENDOR_KUPYNA_512, HASH_ID_KUPYNA512},
    {CKM_VENDOR_DSTU4145_KUPYNA_512, HASH_ID_KUPYNA512},
    {CKM_SHA_1, HASH_ID_SHA1},
    {CKM_ECDSA_SHA1, HASH_ID_SHA1},
    {CKM_SHA1_RSA_PKCS, HASH_ID_SHA1},
    {CKM_SHA1_RSA_PKCS_PSS, HASH_ID_SHA1},
    {CKM_SHA224, HASH_ID_SHA224},
    {CKM_ECDSA_SHA224, HASH_ID_SHA224},
    {CKM_SHA224_RSA_PKCS, HASH_ID_SHA224},
    {CKM_SHA224_RSA_PKCS_PSS, HASH_ID_SHA224},
    {CKM_SHA256, HASH_ID_SHA256},
    {CKM_ECDSA_SHA256, HASH_ID_SHA256},
    {CKM_SHA256_RSA_PKCS, HASH_ID_SHA256},
    {CKM_SHA256_RSA_PKCS_PSS, HASH_ID_SHA256},
    {CKM_SHA384, HASH_ID_SHA384},
    {CKM_ECDSA_SHA384, HASH_ID_SHA384},
    {CKM_SHA384_RSA_PKCS, HASH_ID_SHA384},
    {CKM_SHA384_RSA_PKCS_PSS, HASH_ID_SHA384},
    {CKM_SHA512, HASH_ID_SHA512},
    {CKM_ECDSA_SHA512, HASH_ID_SHA512},
    {CKM_SHA512_RSA_PKCS, HASH_ID_SHA512},
    {CKM_SHA512_RSA_PKCS_PSS, HASH_ID_SHA512},
    {CKM_SHA3_224, HASH_ID_SHA3_224},
    {CKM_ECDSA_SHA3_224, HASH_ID_SHA3_224},
    {CKM_SHA3_224_RSA_PKCS, HASH_ID_SHA3_224},
    {CKM_SHA3_224_RSA_PKCS_PSS, HASH_ID_SHA3_224},
    {CKM_SHA3_256, HASH_ID_SHA3_256},
    {CKM_ECDSA_SHA3_256, HASH_ID_SHA3_256},
    {CKM_SHA3_256_RSA_PKCS, HASH_ID_SHA3_256},
    {CKM_SHA3_256_RSA_PKCS_PSS, HASH_ID_SHA3_256},
    {CKM_SHA3_384, HASH_ID_SHA3_384},
    {CKM_ECDSA_SHA3_384, HASH_ID_SHA3_384},
    {CKM_SHA3_384_RSA_PKCS, HASH_ID_SHA3_384},
    {CKM_SHA3_384_RSA_PKCS_PSS, HASH_ID_SHA3_384},
    {CKM_SHA3_512, HASH_ID_SHA3_512},
    {CKM_ECDSA_SHA3_512, HASH_ID_SHA3_512},
    {CKM_SHA3_512_RSA_PKCS, HASH_ID_SHA3_512},
    {CKM_SHA3_512_RSA_PKCS_PSS, HASH_ID_SHA3_512},
};

constexpr hmac_key_type_row_t hmac_key_type_table[HMAC_KEY_TYPE_COUNT] = {
    {CKK_SHA_1_HMAC, 0xE0},
    {CKK_SHA224_HMAC, 0xE1},
    {CKK_SHA256_HMAC, 0xE2},
    {CKK_SHA384_HMAC, 0xE3},
    {CKK_SHA512_HMAC, 0xE4},
    {CKK_SHA3_224_HMAC, 0xE5},
    {CKK_SHA3_256_HMAC, 0xE6},
    {CKK_SHA3_384_HMAC, 0xE7},
    {CKK_SHA3_512_HMAC, 0xE8},
    {CKK_VENDOR_GOST34311_HMAC, 0xE9},
    {CKK_VENDOR_KUPYNA_256_MAC, 0xEA},
    {CKK_VENDOR_KUPYNA_384_MAC, 0xEB},
    {CKK_VENDOR_KUPYNA_512_MAC, 0xEC},
};

CK_RV mech_info_from_desc(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO *info) {
  const mech_desc_t *d = mech_desc_find(type);
  if (d == nullptr) return CKR_MECHANISM_INVALID;
  info->ulMinKeySize = (CK_ULONG)d->ulMinKeySize;
  info->ulMaxKeySize = (CK_ULONG)d->ulMaxKeySize;
  info->flags = (CK_FLAGS)d->flags;
  return CKR_OK;
}

CK_RV mech_info_get(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO *info) {
  CK_MECHANISM_INFO out;
  if (mech_info_from_desc(type, &out) != CKR_OK) {
    const mech_info_t *row = nullptr;
    for (const mech_info_t &r : mech_info_table) {
      if (r.mechanism == type) {
        row = &r;
        break;
      }
    }
    if (row == nullptr) return CKR_MECHANISM_INVALID;
    out.ulMinKeySize = (CK_ULONG)row->ulMinKeySize;
    out.ulMaxKeySize = (CK_ULONG)row->ulMaxKeySize;
    out.flags = (CK_FLAGS)row->flags;
  }
  out.flags = mech_message_flags(type, out.flags);
  *info = out;
  return CKR_OK;
}

int mech_is_mac(CK_MECHANISM_TYPE type) {
  const mech_desc_t *d = mech_desc_find(type);
  if (d == nullptr) return 0;
  switch (d->mode) {
    case MECH_MODE_CMAC:
    case MECH_MODE_CBC_MAC:
    case MECH_MODE_GOST_MAC:
    case MECH_MODE_GMAC:
    case MECH_MODE_HMAC:
    case MECH_MODE_KEYED_HASH:
      return 1;
    default:
      return 0;
  }
}

CK_FLAGS mech_message_flags(CK_MECHANISM_TYPE type, CK_FLAGS flags) {
  const mech_desc_t *d = mech_desc_find(type);
  if (d != nullptr && d->mode == MECH_MODE_GMAC) return flags;
  CK_FLAGS out = flags;
  if (flags & CKF_SIGN) out |= CKF_MESSAGE_SIGN;
  if (flags & CKF_VERIFY) out |= CKF_MESSAGE_VERIFY;
  if (d != nullptr && d->mode == MECH_MODE_GCM) {
    if (flags & CKF_ENCRYPT) out |= CKF_MESSAGE_ENCRYPT;
    if (flags & CKF_DECRYPT) out |= CKF_MESSAGE_DECRYPT;
  }
  return out;
}

hash_id_t mech_hash_id(CK_MECHANISM_TYPE type) {
  for (const mech_hash_row_t &r : mech_hash_map) {
    if (r.mechanism == type) return r.hash;
  }
  return HASH_ID_NONE;
}

hash_id_t mech_hmac_hash_id(const mech_desc_t *desc) {
  if (desc == nullptr || desc->mode != MECH_MODE_HMAC) return HASH_ID_NONE;
  switch (desc->mechanism) {
    case CKM_SHA_1_HMAC:
    case CKM_SHA_1_HMAC_GENERAL:
      return HASH_ID_SHA1;
    case CKM_SHA224_HMAC:
    case CKM_SHA224_HMAC_GENERAL:
      return HASH_ID_SHA224;
    case CKM_SHA256_HMAC:
    case CKM_SHA256_HMAC_GENERAL:
      return HASH_ID_SHA256;
    case CKM_SHA384_HMAC:
    case CKM_SHA384_HMAC_GENERAL:
      return HASH_ID_SHA384;
    case CKM_SHA512_HMAC:
    case CKM_SHA512_HMAC_GENERAL:
      return HASH_ID_SHA512;
    case CKM_SHA3_224_HMAC:
      return HASH_ID_SHA3_224;
    case CKM_SHA3_256_HMAC:
      return HASH_ID_SHA3_256;
    case CKM_SHA3_384_HMAC:
      return HASH_ID_SHA3_384;
    case CKM_SHA3_512_HMAC:
      return HASH_ID_SHA3_512;
    case CKM_VENDOR_GOST34311_HMAC:
    case CKM_VENDOR_GOST34311_HMAC_GENERAL:
      return HASH_ID_GOST34311;
    default:
      return HASH_ID_NONE;
  }
}

obj_type_t mech_keyed_hash_key_type(const mech_desc_t *desc) {
  if (desc == nullptr) return OBJ_TYPE_NONE;
  if (desc->mode == MECH_MODE_KEYED_HASH) {
    // Kupyna keyed hashes: the key is as long as the MAC.
    switch (desc->param) {
      case 32:
        return 0xEA;
      case 48:
        return 0xEB;
      case 64:
        return 0xEC;
      default:
        return OBJ_TYPE_NONE;
    }
  }
  switch (mech_hmac_hash_id(desc)) {
    case HASH_ID_SHA1:
      return 0xE0;
    case HASH_ID_SHA224:
      return 0xE1;
    case HASH_ID_SHA256:
      return 0xE2;
    case HASH_ID_SHA384:
      return 0xE3;
    case HASH_ID_SHA512:
      return 0xE4;
    case HASH_ID_SHA3_224:
      return 0xE5;
    case HASH_ID_SHA3_256:
      return 0xE6;
    case HASH_ID_SHA3_384:
      return 0xE7;
    case HASH_ID_SHA3_512:
      return 0xE8;
    case HASH_ID_GOST34311:
      return 0xE9;
    default:
      return OBJ_TYPE_NONE;
  }
}

int mech_keyed_hash_key_ok(const mech_desc_t *desc, obj_type_t type) {
  obj_type_t want = mech_keyed_hash_key_type(desc);
  if (want == OBJ_TYPE_NONE) return 0;
  return type == OBJ_TYPE_GENERIC_SECRET || type == want;
}

uint64_t cipher_block_size(obj_type_t type) {
  switch (type) {
    case OBJ_TYPE_AES:
    case OBJ_TYPE_KALYNA_128:
      return 16;
    case OBJ_TYPE_KALYNA_256:
      return 32;
    case OBJ_TYPE_KALYNA_512:
      return 64;
    case OBJ_TYPE_GOST28147:
      return 8;
    default:
      return 0;
  }
}

int obj_hmac_type_from_ckk(CK_KEY_TYPE ckk, obj_type_t *out) {
  for (const hmac_key_type_row_t &r : hmac_key_type_table) {
    if (r.ckk == ckk) {
      *out = r.type;
      return 1;
    }
  }
  return 0;
}

CK_KEY_TYPE obj_hmac_type_to_ckk(obj_type_t type) {
  for (const hmac_key_type_row_t &r : hmac_key_type_table) {
    if (r.type == type) return (CK_KEY_TYPE)r.ckk;
  }
  return CKK_GENERIC_SECRET;
}

int firmware_at_least_8_5(const device_t *dev) { return dev_fw_8_5(dev) ? 1 : 0; }
