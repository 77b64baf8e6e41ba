// The catalogue's tables and lookups against the hand transcription in
// mech_expected.h, over the whole standard range and the vendor block.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <vector>

#include "device/device.h"
#include "ops/mech.h"
#include "ops/mech_expected.h"

namespace {

using namespace mech_expected;

// Every standard number below 0x10000 and the first 1024 vendor numbers.
std::vector<CK_MECHANISM_TYPE> sweep() {
  std::vector<CK_MECHANISM_TYPE> v;
  for (CK_MECHANISM_TYPE m = 0; m <= 0xFFFF; m++) v.push_back(m);
  for (CK_MECHANISM_TYPE m = 0x80420000UL; m <= 0x804203FFUL; m++) v.push_back(m);
  return v;
}

constexpr CK_FLAGS MESSAGE_FLAGS =
    CKF_MESSAGE_ENCRYPT | CKF_MESSAGE_DECRYPT | CKF_MESSAGE_SIGN | CKF_MESSAGE_VERIFY;

TEST(MechCatalogue, EveryNumberAnswersExactlyAsListed) {
  std::map<CK_MECHANISM_TYPE, const mech_row *> listed;
  for (const mech_row &r : catalogue) ASSERT_TRUE(listed.emplace(r.mech, &r).second) << r.name;
  std::map<CK_MECHANISM_TYPE, const desc_row *> described;
  for (const desc_row &d : descriptors) described.emplace(d.mech, &d);
  ASSERT_EQ(N_ALL, listed.size());
  size_t found_desc = 0, found_info = 0;
  for (CK_MECHANISM_TYPE m : sweep()) {
    const mech_desc_t *d = mech_desc_find(m);
    auto dit = described.find(m);
    ASSERT_EQ(dit != described.end(), d != nullptr) << std::hex << m;
    CK_MECHANISM_INFO info;
    memset(&info, 0xA5, sizeof info);
    CK_RV rv = mech_info_get(m, &info);
    auto lit = listed.find(m);
    if (lit == listed.end()) {
      ASSERT_EQ(CKR_MECHANISM_INVALID, rv) << std::hex << m;
      EXPECT_EQ(0xA5u, ((unsigned char *)&info)[0]) << "info untouched";
      EXPECT_EQ(0, mech_is_mac(m));
      continue;
    }
    found_info++;
    const mech_row &e = *lit->second;
    ASSERT_EQ(CKR_OK, rv) << e.name;
    EXPECT_EQ(e.min_key, info.ulMinKeySize) << e.name;
    EXPECT_EQ(e.max_key, info.ulMaxKeySize) << e.name;
    EXPECT_EQ(e.flags, info.flags) << e.name << std::hex << " got 0x" << info.flags;
    CK_MECHANISM_INFO raw;
    if (d == nullptr) {
      EXPECT_EQ(CKR_MECHANISM_INVALID, mech_info_from_desc(m, &raw));
      continue;
    }
    found_desc++;
    const desc_row &x = *dit->second;
    EXPECT_EQ(x.family, d->family) << e.name;
    EXPECT_EQ(x.mode, d->mode) << e.name;
    EXPECT_EQ(x.param, d->param) << e.name;
    EXPECT_EQ(x.general, d->general) << e.name;
    ASSERT_EQ(CKR_OK, mech_info_from_desc(m, &raw));
    EXPECT_EQ(e.flags & ~MESSAGE_FLAGS, raw.flags) << e.name << ": without message flags";
    EXPECT_EQ(e.min_key, raw.ulMinKeySize);
    EXPECT_EQ(e.max_key, raw.ulMaxKeySize);
  }
  EXPECT_EQ(N_SYMMETRIC, found_desc);
  EXPECT_EQ(N_ALL, found_info);
}

TEST(MechCatalogue, ListPiecesInAnswerOrder) {
  for (size_t i = 0; i < N_FIXED; i++) EXPECT_EQ(catalogue[i].mech, mech_fixed_list[i]) << i;
  for (size_t i = 0; i < N_RSA; i++) EXPECT_EQ(catalogue[AT_RSA + i].mech, mech_rsa_list[i]) << i;
  for (size_t i = 0; i < N_ECDH; i++) EXPECT_EQ(catalogue[AT_ECDH + i].mech, mech_ecdh_list[i]) << i;
  const CK_MECHANISM_TYPE *sym = mech_list_symmetric();
  ASSERT_NE(nullptr, sym);
  EXPECT_EQ(sym, mech_list_symmetric()) << "one list, not rebuilt";
  for (size_t i = 0; i < N_SYMMETRIC; i++) {
    EXPECT_EQ(catalogue[AT_SYMMETRIC + i].mech, sym[i]) << catalogue[AT_SYMMETRIC + i].name;
    EXPECT_EQ(descriptors[i].mech, sym[i]) << i;
  }
}

TEST(MechCatalogue, MacModes) {
  const std::set<unsigned> mac_modes = {7, 8, 9, 10, 16, 17};
  for (const desc_row &d : descriptors) {
    EXPECT_EQ(mac_modes.count(d.mode) ? 1 : 0, mech_is_mac(d.mech)) << std::hex << d.mech;
  }
  for (const mech_row &r : catalogue) {
    if (mech_desc_find(r.mech) == nullptr) {
      EXPECT_EQ(0, mech_is_mac(r.mech)) << r.name;
    }
  }
}

TEST(MechCatalogue, MessageFlagsByMode) {
  struct {
    CK_MECHANISM_TYPE mech;
    CK_FLAGS in, out;
  } cases[] = {
      {CKM_AES_GCM, 0x301, 0x307},
      {CKM_VENDOR_KALYNA_GCM, 0x301, 0x307},
      {CKM_AES_CCM, 0x301, 0x301},  // no message encryption for CCM
      {CKM_VENDOR_KALYNA_GMAC, 0x2801, 0x2801},  // none at all for GMAC
      {CKM_AES_CMAC, 0x2801, 0x2819},
      {CKM_SHA256_HMAC, 0x2800, 0x2818},
      {CKM_VENDOR_DSTU4145, 0x2E02801, 0x2E02819},
      {CKM_RSA_PKCS, 0x62B01, 0x62B19},
      {CKM_RSA_PKCS_OAEP, 0x60301, 0x60301},  // encryption without a descriptor: none
      {0x80420059UL, CKF_SIGN, CKF_SIGN | CKF_MESSAGE_SIGN},
  };
  for (auto &c : cases) {
    EXPECT_EQ(c.out, mech_message_flags(c.mech, c.in)) << std::hex << c.mech;
  }
}

TEST(MechCatalogue, HashOfDigestAndSignatureMechanisms) {
  // hash_id_t: 1 GOST 34.311, 2..4 Kupyna-256/384/512, 5 SHA-1, 6..9
  // SHA-224..512, 10..13 SHA3-224..512.
  const std::map<CK_MECHANISM_TYPE, hash_id_t> want = {
      {0x80420021UL, 1}, {0x80420032UL, 1},
      {0x80420022UL, 2}, {0x80420033UL, 2},
      {0x80420023UL, 3}, {0x80420034UL, 3},
      {0x80420024UL, 4}, {0x80420035UL, 4},
      {CKM_SHA_1, 5}, {CKM_ECDSA_SHA1, 5}, {CKM_SHA1_RSA_PKCS, 5}, {CKM_SHA1_RSA_PKCS_PSS, 5},
      {CKM_SHA224, 6}, {CKM_ECDSA_SHA224, 6}, {CKM_SHA224_RSA_PKCS, 6}, {CKM_SHA224_RSA_PKCS_PSS, 6},
      {CKM_SHA256, 7}, {CKM_ECDSA_SHA256, 7}, {CKM_SHA256_RSA_PKCS, 7}, {CKM_SHA256_RSA_PKCS_PSS, 7},
      {CKM_SHA384, 8}, {CKM_ECDSA_SHA384, 8}, {CKM_SHA384_RSA_PKCS, 8}, {CKM_SHA384_RSA_PKCS_PSS, 8},
      {CKM_SHA512, 9}, {CKM_ECDSA_SHA512, 9}, {CKM_SHA512_RSA_PKCS, 9}, {CKM_SHA512_RSA_PKCS_PSS, 9},
      {CKM_SHA3_224, 10}, {CKM_ECDSA_SHA3_224, 10}, {CKM_SHA3_224_RSA_PKCS, 10},
      {CKM_SHA3_224_RSA_PKCS_PSS, 10},
      {CKM_SHA3_256, 11}, {CKM_ECDSA_SHA3_256, 11}, {CKM_SHA3_256_RSA_PKCS, 11},
      {CKM_SHA3_256_RSA_PKCS_PSS, 11},
      {CKM_SHA3_384, 12}, {CKM_ECDSA_SHA3_384, 12}, {CKM_SHA3_384_RSA_PKCS, 12},
      {CKM_SHA3_384_RSA_PKCS_PSS, 12},
      {CKM_SHA3_512, 13}, {CKM_ECDSA_SHA3_512, 13}, {CKM_SHA3_512_RSA_PKCS, 13},
      {CKM_SHA3_512_RSA_PKCS_PSS, 13},
  };
  ASSERT_EQ(44u, want.size());
  size_t rows = 0;
  for (CK_MECHANISM_TYPE m : sweep()) {
    auto it = want.find(m);
    hash_id_t h = mech_hash_id(m);
    EXPECT_EQ(it == want.end() ? 0u : it->second, h) << std::hex << m;
    if (h != 0) rows++;
  }
  EXPECT_EQ(44u, rows);
  for (CK_MECHANISM_TYPE raw : {CKM_RSA_PKCS, CKM_RSA_X_509, CKM_RSA_PKCS_PSS, CKM_ECDSA, 0x80420031UL}) {
    EXPECT_EQ(0u, mech_hash_id(raw)) << std::hex << raw;
  }
}

TEST(MechCatalogue, KeyedHashHashesAndKeyTypes) {
  // mechanism -> hash of HMAC (0 for the Kupyna keyed hashes), key type
  const struct {
    CK_MECHANISM_TYPE mech;
    hash_id_t hash;
    obj_type_t key_type;
  } rows[] = {
      {CKM_SHA_1_HMAC, 5, 0xE0}, {CKM_SHA_1_HMAC_GENERAL, 5, 0xE0},
      {CKM_SHA224_HMAC, 6, 0xE1}, {CKM_SHA224_HMAC_GENERAL, 6, 0xE1},
      {CKM_SHA256_HMAC, 7, 0xE2}, {CKM_SHA256_HMAC_GENERAL, 7, 0xE2},
      {CKM_SHA384_HMAC, 8, 0xE3}, {CKM_SHA384_HMAC_GENERAL, 8, 0xE3},
      {CKM_SHA512_HMAC, 9, 0xE4}, {CKM_SHA512_HMAC_GENERAL, 9, 0xE4},
      {CKM_SHA3_224_HMAC, 10, 0xE5}, {CKM_SHA3_256_HMAC, 11, 0xE6},
      {CKM_SHA3_384_HMAC, 12, 0xE7}, {CKM_SHA3_512_HMAC, 13, 0xE8},
      {0x80420025UL, 1, 0xE9}, {0x80420026UL, 1, 0xE9},
      {0x80420028UL, 0, 0xEA}, {0x80420029UL, 0, 0xEA},
      {0x8042002BUL, 0, 0xEB}, {0x8042002CUL, 0, 0xEB},
      {0x8042002EUL, 0, 0xEC}, {0x8042002FUL, 0, 0xEC},
  };
  std::set<CK_MECHANISM_TYPE> keyed;
  for (const auto &r : rows) {
    keyed.insert(r.mech);
    const mech_desc_t *d = mech_desc_find(r.mech);
    ASSERT_NE(nullptr, d) << std::hex << r.mech;
    EXPECT_EQ(r.hash, mech_hmac_hash_id(d)) << std::hex << r.mech;
    EXPECT_EQ(r.key_type, mech_keyed_hash_key_type(d)) << std::hex << r.mech;
    for (int t = 0; t < 256; t++) {
      int ok = t == 0 || t == r.key_type;  // a generic secret fits every keyed hash
      EXPECT_EQ(ok, mech_keyed_hash_key_ok(d, (obj_type_t)t)) << std::hex << r.mech << " " << t;
    }
  }
  for (const desc_row &x : descriptors) {
    if (keyed.count(x.mech)) continue;
    const mech_desc_t *d = mech_desc_find(x.mech);
    EXPECT_EQ(0u, mech_hmac_hash_id(d)) << std::hex << x.mech;
    EXPECT_EQ(0, mech_keyed_hash_key_ok(d, 0)) << std::hex << x.mech;
  }
  EXPECT_EQ(0u, mech_hmac_hash_id(nullptr));
  EXPECT_EQ(0, mech_keyed_hash_key_ok(nullptr, 0));
}

TEST(MechCatalogue, BlockSizeByKeyType) {
  const std::map<int, uint64_t> want = {{11, 16}, {12, 16}, {13, 32}, {14, 64}, {15, 8}};
  for (int t = 0; t < 256; t++) {
    auto it = want.find(t);
    EXPECT_EQ(it == want.end() ? 0u : it->second, cipher_block_size((obj_type_t)t)) << t;
  }
}

TEST(MechCatalogue, HmacKeyTypesRoundTrip) {
  const CK_KEY_TYPE ckk[13] = {CKK_SHA_1_HMAC,    CKK_SHA224_HMAC,   CKK_SHA256_HMAC,
                               CKK_SHA384_HMAC,   CKK_SHA512_HMAC,   CKK_SHA3_224_HMAC,
                               CKK_SHA3_256_HMAC, CKK_SHA3_384_HMAC, CKK_SHA3_512_HMAC,
                               0x8042013FUL,      0x80420140UL,      0x80420141UL,
                               0x80420142UL};
  for (int i = 0; i < 13; i++) {
    obj_type_t t = 0;
    ASSERT_EQ(1, obj_hmac_type_from_ckk(ckk[i], &t)) << i;
    EXPECT_EQ(0xE0 + i, t) << i;
    EXPECT_EQ(ckk[i], obj_hmac_type_to_ckk(t)) << i;
  }
  for (int t = 0; t < 256; t++) {
    if (t >= 0xE0 && t <= 0xEC) continue;
    EXPECT_EQ(CKK_GENERIC_SECRET, obj_hmac_type_to_ckk((obj_type_t)t)) << t;
  }
  obj_type_t untouched = 0x5A;
  for (CK_KEY_TYPE k : {CKK_GENERIC_SECRET, CKK_AES, CKK_EC, CKK_GOST28147, 0x80420143UL}) {
    EXPECT_EQ(0, obj_hmac_type_from_ckk(k, &untouched)) << std::hex << k;
  }
  EXPECT_EQ(0x5A, untouched);
}

TEST(MechCatalogue, FirmwareRule) {
  struct {
    uint8_t major;
    uint32_t minor;
    int at_least;
  } cases[] = {{8, 4, 0}, {8, 5, 1}, {9, 0, 1}, {8, 0, 0}, {7, 9, 0}, {8, 9, 1}};
  for (auto &c : cases) {
    device_t dev;
    memset(&dev, 0, sizeof dev);
    dev.info.fw_major = c.major;
    dev.fw_minor = c.minor;
    EXPECT_EQ(c.at_least, firmware_at_least_8_5(&dev)) << int(c.major) << "." << c.minor;
  }
}

}  // namespace

namespace {

// The table's two columns agree: every flag that announces a function has
// that function listed, and nothing else is listed.
TEST(MechCatalogue, AnnouncedFunctionsFollowFlags) {
  const struct {
    CK_FLAGS flag;
    unsigned fn;
  } announce[] = {
      {CKF_ENCRYPT, FN_ENC},           {CKF_DECRYPT, FN_DEC},          {CKF_DIGEST, FN_DIG},
      {CKF_SIGN, FN_SIGN},             {CKF_VERIFY, FN_VER},           {CKF_GENERATE, FN_GEN},
      {CKF_GENERATE_KEY_PAIR, FN_GENPAIR}, {CKF_WRAP, FN_WRAP},        {CKF_UNWRAP, FN_UNWRAP},
      {CKF_DERIVE, FN_DERIVE},         {CKF_MESSAGE_ENCRYPT, FN_MENC}, {CKF_MESSAGE_DECRYPT, FN_MDEC},
      {CKF_MESSAGE_SIGN, FN_MSIGN},    {CKF_MESSAGE_VERIFY, FN_MVER},
  };
  for (const mech_row &r : catalogue) {
    unsigned want = 0;
    for (const auto &a : announce) {
      if (r.flags & a.flag) want |= a.fn;
    }
    EXPECT_EQ(want, r.fns) << r.name;
  }
}

}  // namespace
