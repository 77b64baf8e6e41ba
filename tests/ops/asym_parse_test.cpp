// The DigestInfo reader of CKM_RSA_PKCS over caller data: every prefix of a
// valid SHA-256 DigestInfo and the DigestInfo plus one byte, each from an
// exactly-sized heap buffer so that AddressSanitizer sees any over-read.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "crypto/pk/rsa_pad.h"
#include "ops/asym.h"

namespace {

std::vector<uint8_t> sha256_digest_info() {
  const uint8_t *prefix = nullptr;
  uint64_t plen = 0;
  EXPECT_EQ(CRYPTO_OK, rsa_digestinfo_prefix(HASH_ID_SHA256, &prefix, &plen));
  std::vector<uint8_t> di(prefix, prefix + plen);
  for (int i = 0; i < 32; i++) di.push_back((uint8_t)(0xA0 + i));
  return di;
}

TEST(DigestInfoSplit, EveryPrefixAndOneByteMoreFromExactBuffers) {
  const std::vector<uint8_t> di = sha256_digest_info();
  ASSERT_EQ(51u, di.size());
  for (size_t n = 0; n <= di.size() + 1; n++) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[n ? n : 1]);
    for (size_t i = 0; i < n; i++) buf[i] = i < di.size() ? di[i] : 0x00;
    hash_id_t id = HASH_ID_NONE;
    const uint8_t *digest = nullptr;
    uint64_t dlen = 0;
    const CK_RV rv = obj_digestinfo_split(buf.get(), n, &id, &digest, &dlen);
    if (n == di.size()) {
      ASSERT_EQ(CKR_OK, rv);
      EXPECT_EQ(HASH_ID_SHA256, id);
      EXPECT_EQ(buf.get() + 19, digest);
      EXPECT_EQ(32u, dlen);
    } else if (n <= 19) {
      EXPECT_EQ(CKR_DATA_INVALID, rv) << n << " bytes: no complete header";
    } else {
      EXPECT_EQ(CKR_DATA_LEN_RANGE, rv) << n << " bytes after a SHA-256 header";
    }
  }
}

}  // namespace
